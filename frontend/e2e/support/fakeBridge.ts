// A fake of the shell's injected bridge, run inside the page before its script.
// The test scripts snapshots and answers and reads back the calls the page made.

import type { Page } from 'playwright-core';

export interface RecordedCall {
  method: string;
  args: unknown[];
}

interface PageFake {
  calls: RecordedCall[];
  answers: Record<string, unknown>;
  snapshot: unknown;
  emit(snapshot: unknown): void;
  install(): void;
}

declare global {
  interface Window {
    __tl: PageFake;
  }
}

// Runs in the page: no closures over test code, only the options passed in.
function pageScript(opts: { late: boolean; snapshot: unknown }): void {
  const handlers = new Set<(json: string) => void>();
  const fake: PageFake = {
    calls: [],
    answers: {},
    snapshot: opts.snapshot,
    emit(snapshot) {
      fake.snapshot = snapshot;
      for (const h of [...handlers]) h(JSON.stringify(snapshot));
    },
    install() {
      window.tlBridge = bridge;
      window.dispatchEvent(new Event('tlbridgeready'));
    },
  };
  const bridge = {
    call(method: string, argsJson: string): Promise<string> {
      fake.calls.push({ method, args: JSON.parse(argsJson) });
      const answer = method === 'GetSnapshot' ? fake.snapshot : fake.answers[method];
      return new Promise((ok) => setTimeout(() => ok(JSON.stringify(answer ?? null)), 0));
    },
    on(event: string, handler: (json: string) => void) {
      if (event !== 'snapshot') return () => {};
      handlers.add(handler);
      return () => handlers.delete(handler);
    },
  };
  window.__tl = fake;
  if (!opts.late) window.tlBridge = bridge;
}

export class FakeBridge {
  constructor(private readonly page: Page) {}

  /** Installs the fake for every document the page loads from now on. */
  static async install(page: Page, opts: { late?: boolean; snapshot?: unknown } = {}): Promise<FakeBridge> {
    await page.addInitScript(pageScript, {
      late: opts.late ?? false,
      snapshot: opts.snapshot ?? { phase: 'starting' },
    });
    return new FakeBridge(page);
  }

  emit(snapshot: unknown): Promise<void> {
    return this.page.evaluate((s) => window.__tl.emit(s), snapshot);
  }

  answer(method: string, value: unknown): Promise<void> {
    return this.page.evaluate(([m, v]) => void (window.__tl.answers[m as string] = v), [method, value] as const);
  }

  /** Puts the bridge in place after the page started, as a late shell would. */
  installLate(): Promise<void> {
    return this.page.evaluate(() => window.__tl.install());
  }

  calls(): Promise<RecordedCall[]> {
    return this.page.evaluate(() => window.__tl.calls);
  }

  async methods(): Promise<string[]> {
    return (await this.calls()).map((c) => c.method);
  }
}
