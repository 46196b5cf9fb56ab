// Opens the page through the browser shell in headless Chromium and writes what the page showed
// and answered to a JSON file.
// Usage: node chromium_check.cjs <page url> <frontend folder> <result file> <text to wait for>
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const [url, frontendDir, resultFile, expectText] = process.argv.slice(2);
const { chromium } = require(path.join(frontendDir, 'node_modules', 'playwright-core'));

function write(result) {
  fs.writeFileSync(resultFile, JSON.stringify(result));
}

const watchdog = setTimeout(() => {
  write({ error: 'timed out' });
  process.exit(3);
}, 90000);

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tl-chromium-'));
  const log = [];
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    const page = context.pages()[0] || (await context.newPage());
    page.on('console', (m) => log.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => log.push(`pageerror: ${e.message}`));
    await page.goto(url);
    await page.waitForFunction((t) => document.body && document.body.innerText.includes(t), expectText, {
      timeout: 45000,
    });
    const result = await page.evaluate(async () => {
      const settle = (p) =>
        p.then(
          (value) => ({ ok: true, value }),
          (e) => ({ ok: false, isError: e instanceof Error, message: e && e.message }),
        );
      const app = document.getElementById('app');
      return {
        text: document.body.innerText,
        mounted: !!app && app.children.length > 0,
        lang: document.documentElement.lang,
        bridgeKeys: Object.keys(window.tlBridge),
        echo: await settle(window.tlBridge.call('Echo', '[1,"ไทย",true]')),
        unknown: await settle(window.tlBridge.call('NoSuchMethod', '[]')),
        snapshot: await settle(window.tlBridge.call('GetSnapshot', '[]')),
      };
    });
    result.log = log;
    write(result);
  } catch (e) {
    let text = '';
    try {
      text = await context.pages()[0].evaluate(() => document.body.innerText);
    } catch (ignored) {
      text = '';
    }
    write({ error: String((e && e.stack) || e), text, log });
    process.exitCode = 1;
  } finally {
    clearTimeout(watchdog);
    if (context) await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
})();
