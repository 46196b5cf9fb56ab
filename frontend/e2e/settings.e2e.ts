import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { watchProblems, type PageProblems } from './support/browser';
import { useBrowserSuite } from './support/suite';
import { FakeBridge, type RecordedCall } from './support/fakeBridge';
import { phases } from './support/snapshots';
import { SIZES, screenshot } from './support/target';
import { payload, values } from '../src/test/settingsFixture';

let page: Page;
let fake: FakeBridge;
let problems: PageProblems;

const suite = useBrowserSuite();

beforeEach(async () => {
  page = await suite.browser.context.newPage();
  problems = await watchProblems(page);
  await page.addInitScript(() => localStorage.setItem('tl.lang', 'en'));
  fake = await FakeBridge.install(page, { snapshot: phases.ready });
  await page.goto(suite.target.url);
  await page.evaluate((p) => void (window.__tl.answers.GetSettings = p), payload());
  await page.getByRole('button', { name: 'Settings' }).click();
  await page.locator('.group.active').waitFor();
});
afterEach(async () => {
  expect(problems.list).toEqual([]);
  await page.close();
});

const button = (name: string) => page.getByRole('button', { name, exact: true });

async function saves(): Promise<RecordedCall[]> {
  return (await fake.calls()).filter((c) => c.method === 'SaveSettings');
}

describe('settings screen in Chromium', () => {
  it('edits a slider, a toggle and a key, and saves them with the fingerprint', async () => {
    await fake.answer('SaveSettings', { ok: true });

    await page.locator('[id="display/vsync"]').click();
    expect(await page.locator('[id="display/vsync"]').getAttribute('aria-pressed')).toBe('true');
    await expect.poll(() => page.getByText('Unsaved changes').count()).toBe(1);

    await button('Audio').click();
    const volume = page.locator('[id="audio/volume"]');
    await volume.focus();
    await page.keyboard.press('ArrowRight');
    await expect.poll(() => page.locator('.slider .readout').first().textContent()).toBe('0.55');
    const box = (await volume.boundingBox())!;
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 4 });
    await page.mouse.move(box.x + box.width * 0.9, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    const dragged = Number(await page.locator('.slider .readout').first().textContent());
    expect(dragged).toBeGreaterThan(0.8);

    await button('Controls').click();
    const jump = page.locator('[id="input/jump"]');
    await jump.click();
    expect(await jump.textContent()).toBe('…');
    await page.keyboard.press('q');
    expect(await jump.textContent()).toBe('Q');
    // Space both names the key and would press the chip: it must not restart capturing.
    await jump.click();
    await page.keyboard.press(' ');
    await page.waitForTimeout(50);
    expect(await jump.textContent()).toBe('Space');
    await jump.click();
    await page.keyboard.press('Enter');
    expect(await jump.textContent()).toBe('Enter');
    await jump.click();
    await page.keyboard.press('Escape');
    expect(await jump.textContent()).toBe('Enter');

    await button('Save').click();
    await expect.poll(() => page.locator('.notice').textContent()).toBe('Saved');
    const [call] = await saves();
    expect(call.args).toEqual([
      { ...values, 'display/vsync': true, 'audio/volume': dragged, 'input/jump': 'Enter' },
      { 'settings.cfg': 'aa', 'override.cfg': 'bb' },
    ]);
    expect((await fake.methods()).filter((m) => m === 'GetSettings')).toHaveLength(2);
  });

  it('replaces the form with the values on disk when the game changed them', async () => {
    const onDisk = payload({ values: { ...values, 'display/quality': 0 }, fingerprint: { 'settings.cfg': 'new' } });
    await fake.answer('SaveSettings', { ok: false, code: 'settings.changed_on_disk', reloaded: onDisk });
    await button('Medium').click();
    await button('Save').click();
    await expect
      .poll(() => page.locator('.notice').textContent())
      .toBe('The game changed these values; the latest ones are loaded');
    expect(await button('Low').getAttribute('aria-pressed')).toBe('true');
    expect(await page.getByText('Unsaved changes').count()).toBe(0);
    expect(await page.locator('.notice').evaluate((e) => getComputedStyle(e).borderLeftColor)).toBe(
      'rgb(255, 138, 43)',
    );

    await fake.answer('SaveSettings', { ok: true });
    await button('High').click();
    await button('Save').click();
    await expect.poll(async () => (await saves()).length).toBe(2);
    expect((await saves())[1].args[1]).toEqual({ 'settings.cfg': 'new' });
  });

  it('locks while the game runs and reloads when it stops', async () => {
    await fake.emit(phases.playing);
    await expect.poll(() => page.getByText('Close the game to change settings', { exact: true }).count()).toBe(1);
    expect(await button('High').isDisabled()).toBe(true);
    expect(await button('Save').isDisabled()).toBe(true);
    expect(await button('Reload latest').isDisabled()).toBe(false);
    await fake.emit(phases.ready);
    await expect.poll(async () => (await fake.methods()).filter((m) => m === 'GetSettings').length).toBe(2);
    expect(await button('High').isDisabled()).toBe(false);
  });

  it('is photographed at both window sizes, in Thai', async () => {
    await page.locator('.langs button', { hasText: 'TH' }).click();
    await page.locator('[id="display/vsync"]').click();
    for (const group of ['ภาพ', 'Audio']) {
      await page.locator('.group', { hasText: group }).click();
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await screenshot(page, `settings-${group === 'Audio' ? 'audio' : 'video'}`);
        expect(await page.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight)).toBe(true);
      }
    }
  });
});
