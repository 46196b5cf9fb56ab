import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { watchProblems, type PageProblems } from './support/browser';
import { useBrowserSuite } from './support/suite';
import { FakeBridge } from './support/fakeBridge';
import { phases } from './support/snapshots';
import { DIST } from './support/target';

const CSP =
  "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; " +
  "font-src 'self' data:; connect-src 'self' http://localhost:* http://127.0.0.1:* tamberlyn://*; " +
  "form-action 'none'; base-uri 'none'";

let page: Page;
let problems: PageProblems;

const suite = useBrowserSuite();
beforeEach(async () => {
  page = await suite.browser.context.newPage();
  problems = await watchProblems(page);
});
afterEach(async () => {
  expect(problems.list).toEqual([]);
  await page.close();
});

const title = () => page.locator('h2.title').textContent();

describe('the built document', () => {
  it('is one html file, one hashed script and one hashed stylesheet, linked relatively', async () => {
    // Ordered by kind, not by name: the content hashes decide how the names sort.
    const css = (name: string) => Number(name.endsWith('.css'));
    const assets = (await readdir(join(DIST, 'assets'))).sort((a, b) => css(b) - css(a));
    expect(assets).toHaveLength(2);
    expect(assets[0]).toMatch(/^index-[\w-]{6,}\.css$/);
    expect(assets[1]).toMatch(/^index-[\w-]{6,}\.js$/);
    expect((await readdir(DIST)).sort()).toEqual(['assets', 'index.html']);

    const html = await readFile(join(DIST, 'index.html'), 'utf8');
    expect(html).toMatch(/^<!doctype html>\s*<html lang="th">/i);
    expect(html).toContain('<meta charset="utf-8" />');
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1" />');
    expect(html).toContain(`content="${CSP}"`);
    expect(html).toContain('<title>Tamberlyn</title>');
    expect(html).toContain(`<script type="module" crossorigin src="./assets/${assets[1]}"></script>`);
    expect(html).toContain(`<link rel="stylesheet" crossorigin href="./assets/${assets[0]}">`);
    expect(html).toMatch(/<body>\s*<div id="app"><\/div>\s*<\/body>/);
  });

  it('enforces its content security policy', async () => {
    await FakeBridge.install(page);
    await page.goto(suite.target.url);
    await page.locator('h2.title').waitFor();
    // Both addresses are on loopback and neither is allowed for its kind.
    await page.evaluate(() => {
      const img = document.createElement('img');
      img.src = 'http://127.0.0.2:9/blocked.png';
      document.body.append(img);
      void fetch('http://127.0.0.2:9/blocked').catch(() => {});
    });
    await expect.poll(() => problems.list.filter((p) => p.startsWith('csp:')).length).toBe(2);
    expect(problems.list.every((p) => p.includes('127.0.0.2:9'))).toBe(true);
    problems.list.length = 0;
  });
});

describe('the bridge', () => {
  it('outside the launcher warns for each call and stays in "starting"', async () => {
    const warnings: string[] = [];
    page.on('console', (m) => void (m.type() === 'warning' && warnings.push(m.text())));
    await page.goto(suite.target.url);
    await page.locator('h2.title').waitFor();
    expect(await title()).toBe('กำลังเริ่ม…');
    expect(warnings).toContain('bridge: GetSnapshot is not available outside the launcher');
    expect(await page.getByRole('button', { name: 'ตั้งค่า' }).isDisabled()).toBe(true);
    await page.getByRole('button', { name: 'เปิดโฟลเดอร์ log' }).click();
    await expect.poll(() => warnings).toContain('bridge: OpenLogsFolder is not available outside the launcher');
  });

  it('catches the first snapshot from a bridge that appears after the page started', async () => {
    const fake = await FakeBridge.install(page, { late: true, snapshot: phases.ready });
    await page.goto(suite.target.url);
    await page.locator('h2.title').waitFor();
    expect(await title()).toBe('กำลังเริ่ม…');
    await fake.installLate();
    await expect.poll(title).toBe('พร้อมเล่น');
    await fake.emit(phases.playing);
    await expect.poll(title).toBe('เกมกำลังทำงาน');
  });
});

describe('language', () => {
  it('switches to English and back, and the choice survives a reload', async () => {
    const fake = await FakeBridge.install(page, { snapshot: phases.ready });
    await page.goto(suite.target.url);
    await expect.poll(title).toBe('พร้อมเล่น');
    const calls = (await fake.calls()).length;

    await page.getByRole('button', { name: 'EN', exact: true }).click();
    expect(await title()).toBe('Ready to play');
    expect(await page.locator('html').getAttribute('lang')).toBe('en');
    expect(await page.locator('.notes-view h3').textContent()).toBe('Version 1.0.0');
    expect((await fake.calls()).length).toBe(calls);

    await page.reload();
    await expect.poll(title).toBe('Ready to play');
    expect(await page.locator('html').getAttribute('lang')).toBe('en');
    expect(await page.getByRole('group', { name: 'Language' }).locator('.active').textContent()).toBe('EN');

    await page.getByRole('button', { name: 'TH', exact: true }).click();
    await page.reload();
    await expect.poll(title).toBe('พร้อมเล่น');
    expect(await page.locator('html').getAttribute('lang')).toBe('th');
  });

  it('starts in Thai from a stored value that is not exactly a language code', async () => {
    await page.addInitScript(() => {
      if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('tl.lang', 'EN');
      }
    });
    await FakeBridge.install(page, { snapshot: phases.ready });
    await page.goto(suite.target.url);
    await expect.poll(title).toBe('พร้อมเล่น');
    expect(await page.evaluate(() => localStorage.getItem('tl.lang'))).toBe('th');
  });
});
