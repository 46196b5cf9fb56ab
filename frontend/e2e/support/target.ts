// Where the browser tests point: the built page served on loopback, or a page
// that someone else serves (the launcher's browser shell) named by TL_E2E_URL.

import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { startStaticServer } from './staticServer';

export const FRONTEND = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const DIST = join(FRONTEND, 'dist');

export interface Target {
  url: string;
  close(): Promise<void>;
}

/** Serves frontend/dist on 127.0.0.1 on a free port. */
export async function serveDist(): Promise<Target> {
  if (!existsSync(join(DIST, 'index.html'))) {
    throw new Error('frontend/dist is missing: run "npm run build" before the browser tests');
  }
  return startStaticServer(DIST);
}

/** TL_E2E_URL when given (nothing to stop then), else the built page on loopback. */
export async function openTarget(url = process.env.TL_E2E_URL): Promise<Target> {
  if (url) return { url, close: async () => {} };
  return serveDist();
}

/** Screenshots go to TL_E2E_SCREENSHOTS, else frontend/test-results/screenshots. */
export const SCREENSHOTS = process.env.TL_E2E_SCREENSHOTS || join(FRONTEND, 'test-results', 'screenshots');

export async function screenshot(page: Page, name: string): Promise<string> {
  await mkdir(SCREENSHOTS, { recursive: true });
  const { width, height } = page.viewportSize()!;
  const path = join(SCREENSHOTS, `${name}-${width}x${height}.png`);
  // The pointer is parked and transitions settled, so a shot never shows a
  // hover left over from the last click or a button mid-change.
  await page.mouse.move(0, 0);
  await page.screenshot({ path, animations: 'disabled' });
  return path;
}

export const SIZES = [
  { width: 1080, height: 700 },
  { width: 940, height: 620 },
] as const;
