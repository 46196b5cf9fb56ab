import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { seriousViolations } from './support/axe';
import { watchProblems, type PageProblems } from './support/browser';
import { useBrowserSuite } from './support/suite';
import { FakeBridge } from './support/fakeBridge';
import { HOME_PHASES, base, phases, variants } from './support/snapshots';
import { screenshot } from './support/target';
import { payload } from '../src/test/settingsFixture';

let page: Page;
let fake: FakeBridge;
let problems: PageProblems;

const suite = useBrowserSuite();

beforeEach(async () => {
  page = await suite.browser.context.newPage();
  await page.addInitScript(() => localStorage.setItem('tl.lang', 'en'));
  problems = await watchProblems(page);
  fake = await FakeBridge.install(page, { snapshot: phases.ready });
  await page.goto(suite.target.url);
  await page.evaluate((p) => void (window.__tl.answers.GetSettings = p), payload());
});
afterEach(async () => {
  expect(problems.list).toEqual([]);
  await page.close();
});

const MiB = 1048576;
const ERRORS: Record<string, string> = {
  no_space: 'err.no_space',
  not_writable: 'err.not_writable',
  offline: 'err.offline',
  untrusted: 'err.untrusted',
  failed: 'err.hash',
};

function snapshotOf(phase: string): Record<string, unknown> {
  const error = ERRORS[phase] ? { code: ERRORS[phase], detail: 'game/data/world.pck: sha256 3b0c…' } : undefined;
  return { ...base, settings_ready: true, ...(phases[phase] ?? {}), phase, ...(error ? { error } : {}) };
}

async function openSettings(lang = 'EN'): Promise<void> {
  await page.getByRole('button', { name: lang === 'TH' ? 'ตั้งค่า' : 'Settings', exact: true }).click();
  await page.locator('.group.active').waitFor();
}

// No colour is judged halfway through its (reduced-motion, yet still started) transition.
const settled = () =>
  expect
    .poll(() => page.evaluate(() => document.getAnimations().filter((a) => a instanceof CSSTransition).length))
    .toBe(0);

// Colour contrast is judged under the high-contrast preference: the default colours are the
// look's, and only that preference promises 4.5:1 for the faint texts.
async function audit(where: string): Promise<void> {
  await page.emulateMedia({ contrast: 'no-preference' });
  await settled();
  expect(await seriousViolations(page, { skip: ['color-contrast'] }), where).toEqual([]);
  await page.emulateMedia({ contrast: 'more' });
  await settled();
  expect(await seriousViolations(page), `${where} (more contrast)`).toEqual([]);
  await page.emulateMedia({ contrast: 'no-preference' });
}

describe('accessibility in Chromium', () => {
  it('has no serious or critical axe finding in any phase or on the settings screen, in both languages', async () => {
    // Without transitions, so that no colour is judged halfway through a change.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    for (const lang of ['TH', 'EN']) {
      await page.getByRole('button', { name: lang, exact: true }).click();
      for (const phase of HOME_PHASES) {
        await fake.emit(snapshotOf(phase));
        await expect.poll(() => page.locator('.status').getAttribute('data-phase')).toBe(phase);
        if (ERRORS[phase]) await page.locator('.details').click();
        await audit(`${lang} ${phase}`);
      }
      for (const [name, snapshot] of Object.entries(variants)) {
        await fake.emit({ ...snapshot, settings_ready: true });
        await expect.poll(() => page.locator('.status').getAttribute('data-phase')).toBe(snapshot.phase);
        await audit(`${lang} ${name}`);
      }
      await fake.emit(snapshotOf('ready'));
      await openSettings(lang);
      await audit(`${lang} settings`);
      await page.locator('.group', { hasText: lang === 'TH' ? 'ภาพ' : 'Video' }).click();
      await page.locator('[id="display/vsync"]').click();
      await audit(`${lang} settings, unsaved`);
      await page.getByRole('button', { name: lang === 'TH' ? 'หน้าหลัก' : 'Home', exact: true }).click();
    }
  }, 240_000);

  it('gives the progress bar its value in words and announces phases and errors politely', async () => {
    const live = page.locator('[role="status"][aria-live="polite"]');
    await expect.poll(() => live.textContent()).toBe('Ready to play');

    await fake.emit({
      ...phases.downloading,
      progress: {
        phase: 'downloading',
        done_bytes: 8.9 * MiB,
        total_bytes: 21.8 * MiB,
        bytes_per_s: MiB,
        eta_seconds: 9,
      },
    });
    const bar = page.getByRole('progressbar', { name: 'Progress' });
    await expect.poll(() => bar.getAttribute('aria-valuetext')).toBe('8.9 MB of 21.8 MB, about 9 seconds left');
    expect(await bar.getAttribute('aria-valuenow')).toBe('41');
    expect(await bar.getAttribute('aria-valuemin')).toBe('0');
    expect(await bar.getAttribute('aria-valuemax')).toBe('100');
    await expect.poll(() => live.textContent()).toBe('Downloading');

    // A bar that only sweeps has no value to read.
    await fake.emit(phases.checking);
    await expect.poll(() => bar.getAttribute('aria-valuetext')).toBe('Checking the files you already have…');
    expect(await bar.getAttribute('aria-valuenow')).toBeNull();

    await fake.emit(snapshotOf('failed'));
    await expect
      .poll(() => live.textContent())
      .toBe('The update failed. ' + (await page.locator('.error').textContent()));
    await page.getByRole('button', { name: 'TH', exact: true }).click();
    await expect.poll(() => live.textContent()).toContain('อัปเดตไม่สำเร็จ');
  });

  it('lets the keyboard reach and scroll the release notes and the error details', async () => {
    const long = Array.from({ length: 60 }, (_, i) => `- Change number ${i + 1}`).join('\n');
    await fake.emit({ ...snapshotOf('failed'), notes: { en: `# Version 1.0.0\n${long}`, th: long } });
    const notes = page.locator('section.notes');
    let reached = false;
    for (let i = 0; i < 40 && !reached; i++) {
      await page.keyboard.press('Tab');
      reached = await notes.evaluate((e) => e === document.activeElement);
    }
    expect(reached).toBe(true);
    expect(await notes.getAttribute('aria-labelledby')).toBe('news-title');
    await page.keyboard.press('PageDown');
    await expect.poll(() => notes.evaluate((e) => e.scrollTop)).toBeGreaterThan(0);
    await page.keyboard.press('End');
    await expect.poll(() => notes.evaluate((e) => e.scrollTop + e.clientHeight >= e.scrollHeight - 1)).toBe(true);
  });

  it('names each key binding by its label and the key it shows', async () => {
    await openSettings();
    await page.locator('.group', { hasText: 'Controls' }).click();
    const key = page.getByRole('button', { name: 'Jump Space', exact: true });
    await expect.poll(() => key.count()).toBe(1);
    await key.click();
    await page.keyboard.press('KeyQ');
    await expect.poll(() => page.getByRole('button', { name: 'Jump Q', exact: true }).count()).toBe(1);
  });

  it('keeps the progress, the current tab, language and chip apart in forced colours', async () => {
    await page.emulateMedia({ forcedColors: 'active' });
    const background = (selector: string) =>
      page
        .locator(selector)
        .first()
        .evaluate((e) => getComputedStyle(e).backgroundColor);

    await fake.emit(phases.downloading);
    await page.locator('.fill').waitFor();
    expect(await background('.fill')).not.toBe(await background('.bar'));
    expect(await background('.lang.active')).not.toBe(await background('.lang:not(.active)'));
    expect(await background('.tab.active')).not.toBe(await background('.tab:not(.active)'));
    await screenshot(page, 'a11y-forced-colors-home');

    await fake.emit(snapshotOf('ready'));
    await openSettings();
    await page.locator('.group', { hasText: 'Video' }).click();
    expect(await background('.chip.on')).not.toBe(await background('.chip:not(.on)'));
    expect(await background('.group.active')).not.toBe(await background('.group:not(.active)'));
    await screenshot(page, 'a11y-forced-colors-settings');
    await page.emulateMedia({ forcedColors: 'none' });
  });

  it('raises the faint texts to 4.5:1 only when more contrast is asked for', async () => {
    await openSettings();
    const color = (selector: string) =>
      page
        .locator(selector)
        .first()
        .evaluate((e) => getComputedStyle(e).color);
    const faint = 'rgb(109, 129, 139)';
    expect([await color('.hint'), await color('.tag')]).toEqual([faint, faint]);
    await page.emulateMedia({ contrast: 'more' });
    const dim = 'rgb(157, 175, 184)';
    expect([await color('.hint'), await color('.tag')]).toEqual([dim, dim]);
    await page.getByRole('button', { name: 'Home', exact: true }).click();
    await fake.emit(snapshotOf('failed'));
    await expect.poll(() => color('.details')).toBe(dim);
    await page.emulateMedia({ contrast: 'no-preference' });
  });

  it('reflows to one column at 200 % zoom of the minimum window, with everything in reach', async () => {
    await page.setViewportSize({ width: 540, height: 310 });
    // Every control must be scrollable into view and lie inside the page's width.
    const unreachable = () =>
      page.evaluate(() => {
        const bad: string[] = [];
        if (document.documentElement.scrollWidth > window.innerWidth)
          bad.push(`page ${document.documentElement.scrollWidth}px wide`);
        for (const el of document.querySelectorAll<HTMLElement>('button, [tabindex="0"], input')) {
          el.scrollIntoView({ block: 'center' });
          const r = el.getBoundingClientRect();
          if (r.width === 0) continue;
          if (r.left < 0 || r.right > window.innerWidth || r.top < 0 || r.bottom > window.innerHeight)
            bad.push(el.textContent?.trim() || el.className);
        }
        return bad;
      });
    for (const lang of ['TH', 'EN']) {
      await page.getByRole('button', { name: lang, exact: true }).click();
      for (const phase of ['downloading', 'failed', 'blocked', 'ready']) {
        await fake.emit(snapshotOf(phase));
        await expect.poll(() => page.locator('.status').getAttribute('data-phase')).toBe(phase);
        expect(await unreachable(), `${lang} ${phase}`).toEqual([]);
      }
      const main = (await page.locator('.main-panel').boundingBox())!;
      const side = (await page.locator('.side').boundingBox())!;
      expect(side.y).toBeGreaterThanOrEqual(main.y + main.height);
      await page.evaluate(() => window.scrollTo(0, 0));
      await screenshot(page, `a11y-zoom-home-${lang.toLowerCase()}`);
      await openSettings(lang);
      expect(await unreachable(), `${lang} settings`).toEqual([]);
      await page.evaluate(() => window.scrollTo(0, 0));
      await screenshot(page, `a11y-zoom-settings-${lang.toLowerCase()}`);
      await page.getByRole('button', { name: lang === 'TH' ? 'หน้าหลัก' : 'Home', exact: true }).click();
    }
  }, 60_000);
});
