// A scripted stand-in for the shell's injected bridge, for component tests.

import type { InjectedBridge } from '../lib/bridge';

export interface RecordedCall {
  method: string;
  args: unknown[];
}

type Handler = (...args: unknown[]) => unknown | Promise<unknown>;

export interface FakeBridge {
  calls: RecordedCall[];
  /** Answers for a method: a value (sent as JSON) or a function of the call's arguments. */
  answer(method: string, handler: Handler | unknown): void;
  /** Sends a "snapshot" event to every subscriber. */
  emit(snapshot: unknown): void;
  subscribers(): number;
  methods(): string[];
  remove(): void;
}

export function installFakeBridge(): FakeBridge {
  const calls: RecordedCall[] = [];
  const answers = new Map<string, Handler>();
  const handlers = new Set<(json: string) => void>();

  const injected: InjectedBridge = {
    async call(method, argsJson) {
      const args = JSON.parse(argsJson) as unknown[];
      calls.push({ method, args });
      const handler = answers.get(method);
      const result = handler ? await handler(...args) : null;
      return JSON.stringify(result ?? null);
    },
    on(event, handler) {
      if (event !== 'snapshot') return () => {};
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
  };
  window.tlBridge = injected;

  return {
    calls,
    answer(method, handler) {
      answers.set(method, typeof handler === 'function' ? (handler as Handler) : () => handler);
    },
    emit(snapshot) {
      for (const h of [...handlers]) h(JSON.stringify(snapshot));
    },
    subscribers: () => handlers.size,
    methods: () => calls.map((c) => c.method),
    remove() {
      delete window.tlBridge;
    },
  };
}
