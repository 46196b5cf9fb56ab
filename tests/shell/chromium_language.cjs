// Opens the page through the browser shell in headless Chromium with a given profile, optionally
// presses a language button, and writes the page's language to a JSON file.
// Usage: node chromium_language.cjs <page url> <frontend folder> <profile folder> <result file> [TH|EN]
'use strict';
const fs = require('fs');
const path = require('path');

const [url, frontendDir, profile, resultFile, press] = process.argv.slice(2);
const { chromium } = require(path.join(frontendDir, 'node_modules', 'playwright-core'));

const watchdog = setTimeout(() => {
  fs.writeFileSync(resultFile, JSON.stringify({ error: 'timed out' }));
  process.exit(3);
}, 90000);

(async () => {
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
    });
    const page = context.pages()[0] || (await context.newPage());
    await page.goto(url);
    await page.locator('.langs button').first().waitFor({ timeout: 45000 });
    if (press) {
      await page.getByRole('button', { name: press, exact: true }).click();
      await page.waitForFunction((l) => document.documentElement.lang === l, press.toLowerCase());
    }
    const lang = await page.evaluate(() => document.documentElement.lang);
    fs.writeFileSync(resultFile, JSON.stringify({ lang }));
  } catch (e) {
    fs.writeFileSync(resultFile, JSON.stringify({ error: String((e && e.stack) || e) }));
    process.exitCode = 1;
  } finally {
    clearTimeout(watchdog);
    if (context) await context.close();
  }
})();
