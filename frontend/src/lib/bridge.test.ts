import { afterEach, describe, expect, it, vi } from 'vitest';
import { CheckForUpdates, GetSnapshot, SaveSettings, bridgePresent, call, onSnapshot, whenBridgeReady } from './bridge';
import { installFakeBridge } from '../test/fakeBridge';

afterEach(() => {
  delete window.tlBridge;
  vi.restoreAllMocks();
});

describe('outside the launcher', () => {
  it('warns with the method name and resolves to nothing', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await CheckForUpdates()).toBeUndefined();
    expect(warn).toHaveBeenCalledWith('bridge: CheckForUpdates is not available outside the launcher');
    expect(bridgePresent()).toBe(false);
  });

  it('subscribes to nothing and answers a harmless unsubscribe', () => {
    const off = onSnapshot(() => {});
    expect(() => off()).not.toThrow();
  });
});

describe('inside the launcher', () => {
  it('sends positional arguments as a JSON array and decodes the answer', async () => {
    const fake = installFakeBridge();
    fake.answer('SaveSettings', (values: unknown, print: unknown) => ({ ok: true, echo: [values, print] }));
    const result = await SaveSettings({ 'video/vsync': true }, { 'settings.cfg': 'abc' });
    expect(fake.calls).toEqual([
      { method: 'SaveSettings', args: [{ 'video/vsync': true }, { 'settings.cfg': 'abc' }] },
    ]);
    expect(result).toEqual({ ok: true, echo: [{ 'video/vsync': true }, { 'settings.cfg': 'abc' }] });
  });

  it('looks the bridge up on every call', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await GetSnapshot()).toBeUndefined();
    const fake = installFakeBridge();
    fake.answer('GetSnapshot', { phase: 'ready' });
    expect(await GetSnapshot()).toEqual({ phase: 'ready' });
  });

  it.each([
    ['a rejection', () => Promise.reject(new Error('unknown method')), 'bridge: Play failed: unknown method'],
    ['malformed JSON', () => Promise.resolve('{not json'), 'bridge: Play answered malformed JSON'],
  ])('turns %s into nothing and logs it', async (_name, impl, logged) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    window.tlBridge = { call: impl };
    expect(await call('Play')).toBeUndefined();
    expect(error.mock.calls[0][0]).toContain(logged);
  });

  it('resolves to nothing for an empty answer', async () => {
    window.tlBridge = { call: async () => '' };
    expect(await call('Play')).toBeUndefined();
  });

  it('delivers snapshot records and drops anything else', () => {
    const fake = installFakeBridge();
    const seen: unknown[] = [];
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const off = onSnapshot((s) => seen.push(s));
    fake.emit({ phase: 'checking' });
    fake.emit([1, 2]);
    fake.emit(null);
    off();
    fake.emit({ phase: 'ready' });
    expect(seen).toEqual([{ phase: 'checking' }]);
  });

  it('runs a waiter once when a late shell announces its bridge', () => {
    const then = vi.fn();
    whenBridgeReady(then);
    window.dispatchEvent(new Event('tlbridgeready'));
    window.dispatchEvent(new Event('tlbridgeready'));
    expect(then).toHaveBeenCalledTimes(1);
    const cancelled = vi.fn();
    whenBridgeReady(cancelled)();
    window.dispatchEvent(new Event('tlbridgeready'));
    expect(cancelled).not.toHaveBeenCalled();
  });
});
