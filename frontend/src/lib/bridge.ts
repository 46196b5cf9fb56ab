// The page's only way to the controller. The shell injects `window.tlBridge`
// (see README.md for the contract); it is looked up on every call because a
// shell may put it in place after this module has run.

import { isRecord, type SaveResult, type SettingsPayload, type SettingValues, type Snapshot } from './types';

/** What a shell injects as `window.tlBridge`. */
export interface InjectedBridge {
  call?: (method: string, argsJson: string) => Promise<string>;
  on?: (event: string, handler: (json: string) => void) => (() => void) | void;
}

/** Dispatched on `window` by a shell that injects the bridge after the page started. */
export const BRIDGE_READY_EVENT = 'tlbridgeready';

declare global {
  interface Window {
    tlBridge?: InjectedBridge;
  }
}

function injected(): InjectedBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.tlBridge;
}

export function bridgePresent(): boolean {
  return typeof injected()?.call === 'function';
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/**
 * Calls a bound method with positional arguments and resolves to its decoded
 * JSON result, or to nothing when there is no launcher, no result, or the call
 * failed. The screens treat "nothing" as "keep what is shown", so a failed call
 * must not surface as a rejection that would leave a busy flag set.
 */
export async function call<T = unknown>(method: string, ...args: unknown[]): Promise<T | undefined> {
  const bridge = injected();
  if (typeof bridge?.call !== 'function') {
    console.warn(`bridge: ${method} is not available outside the launcher`);
    return undefined;
  }
  let text: string;
  try {
    text = await bridge.call(method, JSON.stringify(args));
  } catch (e) {
    console.error(`bridge: ${method} failed: ${messageOf(e)}`);
    return undefined;
  }
  if (typeof text !== 'string' || text === '') return undefined;
  try {
    return JSON.parse(text) as T;
  } catch (e) {
    console.error(`bridge: ${method} answered malformed JSON: ${messageOf(e)}`);
    return undefined;
  }
}

/** Subscribes to "snapshot" events; the answer ends the subscription. */
export function onSnapshot(callback: (snapshot: Snapshot) => void): () => void {
  const bridge = injected();
  if (typeof bridge?.on !== 'function') return () => {};
  const off = bridge.on('snapshot', (json: string) => {
    let value: unknown;
    try {
      value = typeof json === 'string' ? JSON.parse(json) : json;
    } catch (e) {
      console.error(`bridge: snapshot event carried malformed JSON: ${messageOf(e)}`);
      return;
    }
    if (isRecord(value)) callback(value as Snapshot);
  });
  return typeof off === 'function' ? () => off() : () => {};
}

/**
 * Runs `then` once when a late shell announces its bridge. Answers a function
 * that cancels the wait. Nothing is polled: a shell that injects late says so.
 */
export function whenBridgeReady(then: () => void): () => void {
  if (typeof window === 'undefined') return () => {};
  const listener = () => then();
  window.addEventListener(BRIDGE_READY_EVENT, listener, { once: true });
  return () => window.removeEventListener(BRIDGE_READY_EVENT, listener);
}

// One function per bound method, named as the controller names it.
export const GetSnapshot = () => call<Snapshot>('GetSnapshot');
export const CheckForUpdates = () => call('CheckForUpdates');
export const StartSync = () => call('StartSync');
export const CancelSync = () => call('CancelSync');
export const VerifyAndRepair = () => call('VerifyAndRepair');
export const Play = () => call('Play');
export const GetSettings = () => call<SettingsPayload>('GetSettings');
export const SaveSettings = (values: SettingValues, fingerprint: Record<string, string>) =>
  call<SaveResult>('SaveSettings', values, fingerprint);
export const OpenLogsFolder = () => call('OpenLogsFolder');
export const OpenInstallFolder = () => call('OpenInstallFolder');
export const SetDownloadLimit = (bytesPerSecond: number) => call('SetDownloadLimit', bytesPerSecond);
