// The set-up the component tests share: each test starts in English with a fresh fake bridge,
// and ends with its page unmounted and the bridge removed.

import { afterEach, beforeEach } from 'vitest';
import { cleanup } from '@testing-library/svelte';
import { language } from '../lib/i18n/language.svelte';
import { installFakeBridge, type FakeBridge } from './fakeBridge';

/** Call at the top of a test file; the answer stands for the running test's bridge. */
export function useFakeBridge(): FakeBridge {
  let current: FakeBridge | undefined;
  beforeEach(() => {
    language.set('en');
    current = installFakeBridge();
  });
  afterEach(() => {
    cleanup();
    current?.remove();
    current = undefined;
  });
  // Each test gets a bridge of its own, while the file names one constant for all of them.
  return new Proxy({} as FakeBridge, {
    get: (_target, key) => {
      if (!current) throw new Error('the fake bridge is used outside a test');
      return Reflect.get(current, key) as unknown;
    },
  });
}
