// Debian's Chromium driven by playwright-core, with a fresh profile per run.

import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const CHROMIUM = process.env.TL_E2E_CHROMIUM || '/usr/bin/chromium';

const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

export async function launchBrowser(viewport = { width: 1080, height: 700 }): Promise<Browser> {
  const profile = await mkdtemp(join(tmpdir(), 'tl-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport,
    locale: 'th-TH',
    timeout: 30_000,
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

export interface PageProblems {
  /** Console errors, uncaught exceptions and content-security-policy violations. */
  list: string[];
}

/**
 * Records everything that must never happen on a page: console errors, uncaught
 * exceptions and CSP violations (reported by the page itself, so that a
 * violation counts even when the console message is phrased differently).
 */
export async function watchProblems(page: Page): Promise<PageProblems> {
  const problems: PageProblems = { list: [] };
  page.on('console', (msg) => {
    if (msg.type() === 'error') problems.list.push(`console: ${msg.text()} (${msg.location().url})`);
  });
  page.on('pageerror', (err) => problems.list.push(`exception: ${err.message}`));
  await page.exposeBinding('__tlReportViolation', (_source, text: string) => {
    problems.list.push(`csp: ${text}`);
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      const report = (window as unknown as { __tlReportViolation: (t: string) => void }).__tlReportViolation;
      report(`${e.violatedDirective} blocked ${e.blockedURI}`);
    });
  });
  return problems;
}
