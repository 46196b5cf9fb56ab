// One browser and one served copy of the built page for a whole test file, closed at its end.

import { afterAll, beforeAll } from 'vitest';
import { launchBrowser, type Browser } from './browser';
import { serveDist, type Target } from './target';

export interface Suite {
  target: Target;
  browser: Browser;
}

export function useBrowserSuite(): Suite {
  const suite = {} as Suite;
  beforeAll(async () => {
    suite.target = await serveDist();
    suite.browser = await launchBrowser();
  });
  afterAll(async () => {
    await suite.browser?.close();
    await suite.target?.close();
  });
  return suite;
}
