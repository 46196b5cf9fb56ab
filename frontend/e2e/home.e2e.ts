import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { watchProblems, type PageProblems } from './support/browser';
import { useBrowserSuite } from './support/suite';
import { FakeBridge } from './support/fakeBridge';
import { HOME_PHASES, base, phases, variants } from './support/snapshots';
import { SIZES, screenshot } from './support/target';

let page: Page;
let fake: FakeBridge;
let problems: PageProblems;

const suite = useBrowserSuite();

beforeEach(async () => {
  page = await suite.browser.context.newPage();
  await page.addInitScript(() => localStorage.setItem('tl.lang', 'th'));
  problems = await watchProblems(page);
  fake = await FakeBridge.install(page);
  await page.goto(suite.target.url);
});
afterEach(async () => {
  expect(problems.list).toEqual([]);
  await page.close();
});

const title = () => page.locator('h2.title');

const primary = () => page.locator('.buttons .primary');

async function showPhase(name: string) {
  await fake.emit(phases[name]);
}

async function shootBothSizes(name: string) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await screenshot(page, name);
  }
  await page.setViewportSize(SIZES[0]);
}

describe('home screen in Chromium', () => {
  it('walks a first install from checking to a crash, calling the controller', async () => {
    await expect.poll(() => fake.methods()).toContain('GetSnapshot');
    await expect.poll(() => title().textContent()).toBe('กำลังเริ่ม…');

    await showPhase('checking');
    await expect.poll(() => title().textContent()).toBe('กำลังตรวจสอบอัปเดต…');
    expect(await page.locator('.fill.sweep').evaluate((e) => e.getAnimations().length)).toBe(1);
    await shootBothSizes('home-checking');

    await showPhase('update');
    await expect.poll(() => title().textContent()).toBe('พร้อมติดตั้ง');
    await expect.poll(() => page.locator('.message').textContent()).toBe('จะดาวน์โหลด 734 MB ลงในโฟลเดอร์นี้');
    await shootBothSizes('home-update');
    await primary().click();
    await expect.poll(() => fake.methods()).toContain('StartSync');

    await showPhase('downloading');
    await expect.poll(() => page.locator('.numbers .of').textContent()).toBe('184 MB / 734 MB');
    expect(await page.locator('.numbers .speed').textContent()).toBe('6.2 MB/วิ');
    expect(await page.locator('.numbers .eta').textContent()).toBe('เหลืออีกประมาณ 1 นาที');
    const ratio = await page
      .locator('.fill')
      .evaluate((e) => e.getBoundingClientRect().width / e.parentElement!.clientWidth);
    expect(ratio).toBeGreaterThan(0.2);
    expect(ratio).toBeLessThan(0.3);
    await shootBothSizes('home-downloading');
    await page.getByRole('button', { name: 'หยุดชั่วคราว' }).click();
    await expect.poll(() => fake.methods()).toContain('CancelSync');

    await showPhase('installing');
    await expect.poll(() => page.locator('.numbers').textContent()).toContain('กำลังสลับไฟล์');

    await showPhase('ready');
    await expect.poll(() => title().textContent()).toBe('พร้อมเล่น');
    await shootBothSizes('home-ready');
    await primary().click();
    await expect.poll(() => fake.methods()).toContain('Play');

    await showPhase('playing');
    await expect.poll(() => title().textContent()).toBe('เกมกำลังทำงาน');
    expect(await primary().isDisabled()).toBe(true);
    await shootBothSizes('home-playing');

    await showPhase('game_crashed');
    await expect
      .poll(() => page.locator('pre').textContent())
      .toBe('[12:00:01] loading world\n[12:00:02] ERROR: out of video memory\n[12:00:02] aborting');
    await shootBothSizes('home-game-crashed');
    await page.getByRole('button', { name: 'ตรวจสอบและซ่อมไฟล์' }).click();
    await page.getByRole('button', { name: 'เปิดโฟลเดอร์ log' }).click();
    await expect.poll(() => fake.methods()).toEqual(expect.arrayContaining(['VerifyAndRepair', 'OpenLogsFolder']));
  });

  it('shows a paused download as paused, with what it keeps and what is left', async () => {
    await fake.emit(variants.paused);
    await expect.poll(() => title().textContent()).toBe('หยุดดาวน์โหลดไว้ชั่วคราว');
    expect(await page.locator('.message').textContent()).toBe(
      'เก็บไว้ในเครื่องแล้ว 18.1 MB จาก 21.8 MB · ต้องดาวน์โหลดอีก 3.7 MB',
    );
    // The bar stands still where the download stopped.
    const ratio = await page
      .locator('.fill')
      .evaluate((e) => e.getBoundingClientRect().width / e.parentElement!.clientWidth);
    expect(ratio).toBeCloseTo(18.1 / 21.8, 1);
    expect(await page.locator('.fill.sweep').count()).toBe(0);
    await shootBothSizes('home-paused-th');
    await page.getByRole('button', { name: 'EN', exact: true }).click();
    await expect.poll(() => title().textContent()).toBe('Download paused');
    expect(await page.locator('.message').textContent()).toBe(
      '18.1 MB of 21.8 MB kept on disk · 3.7 MB left to download',
    );
    await shootBothSizes('home-paused-en');
    await page.getByRole('button', { name: 'Resume', exact: true }).click();
    await expect.poll(() => fake.methods()).toContain('StartSync');
  });

  it('says which version an update installed, and the size on disk in the footer', async () => {
    await fake.emit(variants.updated);
    await expect.poll(() => page.locator('.updated').textContent()).toBe('อัปเดตเป็นเวอร์ชัน 1.1.0 แล้ว');
    expect(await page.locator('footer').textContent()).toContain('ขนาดบนดิสก์ 756 MB');
    await shootBothSizes('home-updated-th');
    await page.getByRole('button', { name: 'EN', exact: true }).click();
    await expect.poll(() => page.locator('.updated').textContent()).toBe('Updated to 1.1.0');
    expect(await page.locator('footer').textContent()).toContain('On disk 756 MB');
    await shootBothSizes('home-updated-en');
    // The controller sends it no more once the player has done something else.
    await fake.emit({ ...variants.updated, updated_to: undefined });
    await expect.poll(() => page.locator('.updated').count()).toBe(0);
  });

  it('shows a failure with its details, and refusals with their findings', async () => {
    await showPhase('failed');
    await expect.poll(() => title().textContent()).toBe('อัปเดตไม่สำเร็จ');
    await page.getByRole('button', { name: 'รายละเอียด' }).click();
    await expect
      .poll(() => page.locator('pre').textContent())
      .toBe('game/data/world.pck: sha256 3b0c…, expected 9f2a…');
    await shootBothSizes('home-failed');

    await showPhase('blocked');
    await expect.poll(() => page.locator('.finding').count()).toBe(2);
    expect(await page.locator('.finding').first().textContent()).toContain('(notes.txt, photo.jpg)');
    expect(await title().evaluate((e) => getComputedStyle(e).color)).toBe('rgb(255, 138, 43)');
    await shootBothSizes('home-blocked');
  });

  it('never scrolls as a whole, even at the minimum size with many findings', async () => {
    await page.setViewportSize(SIZES[1]);
    const many = Array.from({ length: 12 }, () => ({ level: 'warn', code: 'loc.cloud_sync' }));
    await fake.emit({ ...phases.blocked, findings: many, error: { code: 'err.not_writable', detail: 'x' } });
    await expect.poll(() => page.locator('.finding').count()).toBe(12);
    const sizes = await page.evaluate(() => ({
      scroll: document.documentElement.scrollHeight,
      view: window.innerHeight,
      footerBottom: document.querySelector('footer')!.getBoundingClientRect().bottom,
    }));
    expect(sizes.scroll).toBeLessThanOrEqual(sizes.view);
    expect(sizes.footerBottom).toBeLessThanOrEqual(sizes.view);
  });

  it('keeps the primary button and the button row in view in every state, language and size', async () => {
    const tail = Array.from(
      { length: 14 },
      (_, i) => `[12:00:${String(i).padStart(2, '0')}] a long line of the game's log, number ${i}`,
    );
    const heavy = (phase: string) => ({
      ...base,
      ...(phases[phase] ?? {}),
      phase,
      installed_version: phase === 'update' ? '' : '1.0.0',
      available_version: '1.1.0',
      download_bytes: 734 * 1048576,
      findings: [
        { level: 'warn', code: 'loc.foreign_files', args: { names: ['notes.txt', 'photo.jpg', 'save-backup.zip'] } },
        { level: 'block', code: 'loc.program_files' },
      ],
      error: {
        code: 'err.hash',
        detail:
          'game/credits.txt: game/credits.txt: sha256 3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855, expected 9f2a',
      },
      progress: phases.downloading.progress,
      last_log_tail: tail,
      repaired_files: 3,
    });
    await fake.emit(heavy('failed'));
    await page.locator('.details').click();
    await expect.poll(() => page.locator('pre.detail').count()).toBe(1);

    const outOfView = () =>
      page.evaluate(() => {
        const hidden: string[] = [];
        const buttons = document.querySelectorAll<HTMLElement>('.buttons button');
        for (const b of buttons) {
          const r = b.getBoundingClientRect();
          const corners = [
            [r.left + 2, r.top + 2],
            [r.right - 2, r.top + 2],
            [r.left + 2, r.bottom - 2],
            [r.right - 2, r.bottom - 2],
          ];
          const seen = corners.every(([x, y]) => {
            const hit = document.elementFromPoint(x, y);
            return hit !== null && b.contains(hit);
          });
          if (!seen || r.bottom > window.innerHeight) hidden.push(b.textContent ?? '');
        }
        return buttons.length === 0 ? ['no buttons'] : hidden;
      });

    for (const lang of ['TH', 'EN']) {
      await page.getByRole('button', { name: lang, exact: true }).click();
      for (const phase of HOME_PHASES) {
        await fake.emit(heavy(phase));
        await expect.poll(() => page.locator('.buttons').count()).toBe(1);
        for (const size of SIZES) {
          await page.setViewportSize(size);
          expect(await outOfView(), `${lang} ${phase} ${size.width}x${size.height}`).toEqual([]);
        }
        await page.setViewportSize(SIZES[0]);
      }
    }
    await page.setViewportSize(SIZES[1]);
    await fake.emit(heavy('failed'));
    await screenshot(page, 'home-failed-crowded-en');
  });

  it('fits the minimum window in both languages, with a long path and version', async () => {
    await page.setViewportSize(SIZES[1]);
    const long = {
      ...phases.ready,
      install_dir:
        'C:\\Users\\Somchai Jaidee\\AppData\\Local\\Programs\\Games\\Tamberlyn Online (Early Access)\\Tamberlyn',
      launcher_version: '0.1.0 (development keys)',
      installed_version: '1.10.12-hotfix.3',
    };
    const overflow = () =>
      page.evaluate(() => {
        const view = document.documentElement.clientWidth;
        const out = [...document.querySelectorAll<HTMLElement>('header *, main *, footer *')]
          .filter((e) => e.getBoundingClientRect().right > view + 0.5 && e.offsetParent !== null)
          .map((e) => `${e.tagName.toLowerCase()}.${e.className}`);
        return { scroll: document.documentElement.scrollWidth, view, out: out.slice(0, 5) };
      });
    for (const lang of ['TH', 'EN']) {
      await page.getByRole('button', { name: lang, exact: true }).click();
      await fake.emit(long);
      await expect.poll(() => page.locator('footer .path').textContent()).toContain('Tamberlyn');
      const o = await overflow();
      expect(o.scroll, `${lang}: ${o.out.join(', ')}`).toBeLessThanOrEqual(o.view);
      expect(o.out, lang).toEqual([]);
      await screenshot(page, `home-long-path-${lang.toLowerCase()}`);
    }
  });

  it('keeps the headline of a crowded failed screen in view, the notices scrolling above it', async () => {
    await page.setViewportSize(SIZES[1]);
    await page.getByRole('button', { name: 'EN', exact: true }).click();
    await fake.emit({
      ...phases.failed,
      findings: [
        { level: 'warn', code: 'loc.foreign_files', args: { names: ['notes.txt', 'photo.jpg', 'save-backup.zip'] } },
        { level: 'warn', code: 'loc.cloud_sync' },
      ],
    });
    await page.locator('.details').click();
    await expect.poll(() => page.locator('pre.detail').count()).toBe(1);
    const hidden = await page.evaluate(() =>
      ['h2.title', '.message', '.error-line .error', '.details'].filter((selector) => {
        const e = document.querySelector<HTMLElement>(selector);
        if (!e) return true;
        const r = e.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + Math.min(8, r.width / 2), r.top + r.height / 2);
        return r.top < 0 || r.bottom > window.innerHeight || hit === null || !e.contains(hit);
      }),
    );
    expect(hidden).toEqual([]);
    await screenshot(page, 'home-failed-crowded-headline-en');
  });

  it('spaces the letters of English labels only, never of Thai ones', async () => {
    await showPhase('ready');
    const spacing = () =>
      page.evaluate(() =>
        ['.btn--play', '.buttons .btn--small', '.eyebrow', 'h1', 'h2.title'].map((selector) => {
          const e = document.querySelector(selector)!;
          return `${selector} ${getComputedStyle(e).letterSpacing}`;
        }),
      );
    expect(await spacing()).toEqual([
      '.btn--play normal',
      '.buttons .btn--small normal',
      '.eyebrow normal',
      'h1 normal',
      'h2.title normal',
    ]);
    await page.getByRole('button', { name: 'EN', exact: true }).click();
    const english = await spacing();
    expect(english.filter((s) => s.endsWith(' normal'))).toEqual([]);
  });

  it('cuts a long install path with an ellipsis and shows it whole as a tooltip', async () => {
    const long = 'C:\\Users\\player\\Documents\\' + 'very long folder name\\'.repeat(8) + 'Tamberlyn';
    await fake.emit({ ...phases.ready, install_dir: long });
    const path = page.locator('footer .path');
    await expect.poll(() => path.getAttribute('title')).toBe(long);
    const cut = await path.evaluate((e) => ({
      overflow: e.scrollWidth > e.clientWidth,
      ellipsis: getComputedStyle(e).textOverflow,
    }));
    expect(cut).toEqual({ overflow: true, ellipsis: 'ellipsis' });
  });

  it('draws disabled primary and ghost buttons alike', async () => {
    await showPhase('playing');
    await expect.poll(() => primary().isDisabled()).toBe(true);
    const look = (selector: string) =>
      page
        .locator(selector)
        .first()
        .evaluate((e) => {
          const s = getComputedStyle(e);
          return [s.backgroundColor, s.borderColor, s.color, s.boxShadow, s.transform, s.cursor];
        });
    expect(await look('.buttons .primary')).toEqual(await look('.account button'));
  });

  it('stands the sweep still and jumps instead of gliding when motion is reduced', async () => {
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await showPhase('checking');
    const fill = page.locator('.fill.sweep');
    await fill.waitFor();
    await page.waitForTimeout(200);
    const offset = await fill.evaluate(
      (e) => e.getBoundingClientRect().left - e.parentElement!.getBoundingClientRect().left,
    );
    expect(offset).toBeGreaterThanOrEqual(0);
    expect(offset).toBeLessThanOrEqual(2);
    const btn = await page
      .locator('.btn')
      .first()
      .evaluate((e) => getComputedStyle(e).transitionDuration);
    expect(btn.split(',').map((d) => parseFloat(d))).toEqual(btn.split(',').map(() => 0.00001));
  });
  it('sets the download speed limit by keyboard while a download runs, and shows the one in force', async () => {
    await showPhase('downloading');
    const limit = page.getByLabel('จำกัดความเร็วดาวน์โหลด');
    await expect.poll(() => limit.inputValue()).toBe('0');
    await limit.focus();
    // Chromium's closed select steps through its options with the arrow keys.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await expect
      .poll(async () => (await fake.calls()).filter((c) => c.method === 'SetDownloadLimit').map((c) => c.args))
      .toEqual([[512 * 1024], [1048576]]);
    await fake.emit({ ...phases.downloading, download_limit: 1048576 });
    await expect.poll(() => limit.locator('option:checked').textContent()).toBe('1.0 MB/วิ');
    await shootBothSizes('home-downloading-limited');
  });
});
