#!/usr/bin/env node
// The launcher's main job end to end, as a player would walk it: the demo releases on a static
// host on loopback, the real launcher in its browser shell, and headless Chromium clicking
// through the page.
//
//   install 1.0.0 -> play -> close the game -> Ready to play -> crash -> repair -> a setting
//   serve 1.1.0, restart the launcher -> Update available -> update -> Ready to play
//   (the removed file gone, 1.0.0's backup kept) -> play -> close -> the backup pruned
//
// --host release runs the demo's own commands (scripts/demo.sh, then scripts/demo-update.sh),
// which serve with tamberlyn-release; --host nginx does the same steps with nginx as the host.
//
// With --wine-prefix DIR the launcher and the game are the Windows builds, run under Wine
// (scripts/wine-run.sh) in that prefix; --next-launcher FILE --next-version V then also walks a
// self-update to FILE.
//
// Usage: node scripts/demo-walk.mjs --host release|nginx [--launcher FILE] [--release-tool FILE]
//          [--game FILE] [--fill FILE] [--frontend DIR] [--work DIR] [--keep]
// Every process it starts is stopped on every way out. Exit code 0: the walk passed; 1: a step
// failed; 77: a prerequisite (Chromium, nginx, the page's npm packages, a program) is missing.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const CHROMIUM = '/usr/bin/chromium';
const SKIP = 77;
const WALK_TIMEOUT_MS = 270_000;
// Under Wine every process start and every page of the launcher's I/O is slower.
const WINE_WALK_TIMEOUT_MS = 780_000;
const STEP_TIMEOUT_MS = 90_000;

const opts = parseArgs(process.argv.slice(2));
const wine = opts['wine-prefix'] !== '';
const wineRun = path.join(root, 'scripts/wine-run.sh');
// The launcher's command line: under Wine through the wrapper, which becomes the Wine process.
const launcherCommand = (exe) => (wine ? [wineRun, ['--prefix', opts['wine-prefix'], exe]] : [exe, []]);
// The Windows launcher is a window program: under Wine it has no console, so no Ctrl+C reaches
// it, and SIGTERM ends it as Task Manager's End task would (exit 143 for Wine's process).
const launcherSignal = 'SIGTERM';
const endedByStop = (r) => r.code === 0 || (wine && (r.code === 143 || r.signal === 'SIGTERM'));
// A path a Windows program reports ("Z:\work\x", Wine's drive for /) as this system's.
const hostPath = (p) => (wine ? p.replace(/^[zZ]:/, '').replaceAll('\\', '/') : p);
const started = Date.now();
const children = new Set(); // { name, proc }
const gamePids = new Set();
let context = null;
let profileDir = '';
let failed = false;

function parseArgs(argv) {
  const o = {
    host: 'release',
    launcher: path.join(root, 'build/TamberlynPatcher'),
    'release-tool': path.join(root, 'build/tamberlyn-release'),
    game: path.join(root, 'build/debug/demo/game/tamberlyn-demo-game'),
    fill: path.join(root, 'build/debug/demo/tools/tamberlyn-demo-fill'),
    frontend: path.join(root, 'frontend'),
    work: path.join(root, 'build/demo-walk'),
    'wine-prefix': '',
    'next-launcher': '',
    'next-version': '',
    'broken-launcher': '',
    keep: false,
  };
  for (let i = 0; i < argv.length; i++) {
    const name = argv[i].replace(/^--/, '');
    if (name === 'keep') o.keep = true;
    else if (name in o) o[name] = argv[++i];
    else throw new Error(`unknown option ${argv[i]}`);
  }
  if (!['release', 'nginx'].includes(o.host)) throw new Error('--host is release or nginx');
  if (o['next-launcher'] && (o.host !== 'nginx' || !o['wine-prefix'] || !o['next-version'])) {
    throw new Error('--next-launcher goes with --host nginx, --wine-prefix and --next-version');
  }
  if (o['broken-launcher'] && !o['next-launcher']) throw new Error('--broken-launcher goes with --next-launcher');
  return o;
}

function log(text) {
  const s = ((Date.now() - started) / 1000).toFixed(1).padStart(6);
  console.log(`[${s}s] ${text}`);
}

class StepError extends Error {}

function check(cond, text) {
  if (!cond) throw new StepError(text);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, fn, timeout = STEP_TIMEOUT_MS) {
  const until = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > until) throw new StepError(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

// A child in a process group of its own, so that stopping it reaches whatever it started.
function start(name, cmd, args, { env = process.env, out } = {}) {
  const fd = fs.openSync(out, 'a');
  const proc = spawn(cmd, args, { env, detached: true, stdio: ['ignore', fd, fd] });
  fs.closeSync(fd);
  const entry = { name, proc, exited: null };
  entry.exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  proc.on('error', (e) => log(`${name}: ${e.message}`));
  children.add(entry);
  entry.exited.then(() => children.delete(entry));
  return entry;
}

async function stop(entry, signal = 'SIGTERM', grace = 20_000) {
  if (entry.proc.exitCode !== null || entry.proc.signalCode !== null) return entry.exited;
  try {
    process.kill(-entry.proc.pid, signal);
  } catch {
    return entry.exited;
  }
  const done = await Promise.race([entry.exited, sleep(grace).then(() => null)]);
  if (done) return done;
  log(`${entry.name} did not stop on ${signal}; killing it`);
  try {
    process.kill(-entry.proc.pid, 'SIGKILL');
  } catch {}
  return entry.exited;
}

function run(cmd, args, env) {
  return new Promise((resolve) => {
    const p = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let text = '';
    p.stdout.on('data', (d) => (text += d));
    p.stderr.on('data', (d) => (text += d));
    p.on('exit', (code) => resolve({ code, text }));
  });
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function cleanup() {
  if (context) await context.close().catch(() => {});
  if (profileDir) fs.rmSync(profileDir, { recursive: true, force: true, maxRetries: 5 });
  for (const pid of gamePids) {
    if (alive(pid)) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {}
    }
  }
  for (const entry of [...children].reverse()) {
    await stop(entry, entry.name === 'nginx' ? 'SIGQUIT' : entry.name.startsWith('launcher') ? launcherSignal : 'SIGTERM', 10_000);
  }
  // A launcher started by another (the self-update) is no child of ours; the prefix's server
  // ends every Windows process in it.
  if (wine) await run(wineRun, ['--prefix', opts['wine-prefix'], '--stop'], process.env);
}

// --- the pieces of the walk ---------------------------------------------------------------

let work, demoDir, publish, install, control, outputs;

function makeFolders() {
  fs.mkdirSync(opts.work, { recursive: true });
  work = fs.mkdtempSync(path.join(opts.work, `${opts.host}-`));
  // A static host whose workers run as another user must be able to read the publish folder.
  fs.chmodSync(work, 0o755);
  demoDir = path.join(work, 'demo');
  publish = path.join(demoDir, 'publish');
  install = path.join(demoDir, 'install');
  control = path.join(work, 'control');
  outputs = path.join(work, 'out');
  for (const d of [publish, install, control, outputs]) fs.mkdirSync(d, { recursive: true });
}

const publishEnv = () => ({
  TL_RELEASE_TOOL: opts['release-tool'],
  TL_DEMO_GAME: opts.game,
  TL_DEMO_FILL: opts.fill,
});

// What the launcher and the game run with: the browser shell, no display, the game steered here.
function launcherEnv(extra) {
  const env = { ...process.env, ...publishEnv(), ...extra };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  if (wine) {
    env.TL_LAUNCHER_RUNNER = `${wineRun} --prefix ${opts['wine-prefix']}`;
  }
  return Object.assign(env, {
    TAMBERLYN_SHELL: 'browser',
    TAMBERLYN_DEMO_CONTROL: control,
    TAMBERLYN_DEMO_SECONDS: '0',
  });
}

// The n-th page address (counting from 1) that the launchers writing to file have printed.
async function shellAddress(file, n, entry) {
  const url = await waitFor(`the browser shell address of launcher ${n}`, () => {
    const all = [...fs.readFileSync(file, 'utf8').matchAll(/browser shell: open (http:\/\/\S+\/)/g)];
    if (all.length < n && entry.proc.exitCode !== null) {
      throw new StepError(`${entry.name} ended:\n${fs.readFileSync(file, 'utf8')}`);
    }
    return all.length >= n && all[n - 1][1];
  }, 30_000);
  log(`launcher ${n} up`);
  return url;
}

async function waitServed(base) {
  await waitFor(`${base}/manifest.json to be served`, () => answers(base), 20_000);
}

async function answers(base) {
  try {
    const r = await fetch(`${base}/manifest.json`, { headers: { 'Cache-Control': 'no-cache' } });
    return r.status === 200;
  } catch {
    return false;
  }
}

// With the release tool's server the walk runs the demo's own commands: scripts/demo.sh as
// `make demo` does, then scripts/demo-update.sh as `make demo-update` does.
class DemoCommands {
  async begin() {
    this.out = path.join(outputs, 'make-demo.log');
    const env = launcherEnv({ TL_DEMO_DIR: demoDir, TL_LAUNCHER: opts.launcher });
    this.demo = start('scripts/demo.sh', path.join(root, 'scripts/demo.sh'), [], { env, out: this.out });
    const url = await shellAddress(this.out, 1, this.demo);
    this.base = fs.readFileSync(this.out, 'utf8').match(/served at (http:\/\/\S+)\//)[1];
    log(`make demo: tamberlyn-release serve at ${this.base}/, release 1.0.0`);
    return url;
  }

  async update() {
    const r = await run(path.join(root, 'scripts/demo-update.sh'), [], launcherEnv({ TL_DEMO_DIR: demoDir }));
    check(r.code === 0, `scripts/demo-update.sh failed:\n${r.text}`);
    log(r.text.trim());
    return shellAddress(this.out, 2, this.demo);
  }

  async end() {
    const launcherPid = Number(fs.readFileSync(path.join(demoDir, 'run/launcher.pid'), 'utf8'));
    this.demo.proc.kill('SIGTERM'); // the script alone: it must stop what it started
    const r = await Promise.race([this.demo.exited, sleep(30_000).then(() => null)]);
    check(r !== null, 'scripts/demo.sh did not end on SIGTERM');
    check(!alive(launcherPid), 'the launcher outlived the demo');
    check(!(await answers(this.base)), 'the release server outlived the demo');
    check(!fs.existsSync(path.join(demoDir, 'run')), 'the demo left its run folder');
    log('make demo stopped: launcher and release server gone');
  }
}

// With nginx as the static host the walk does the same steps itself.
class NginxHost {
  async begin() {
    const port = await freePort();
    this.base = `http://127.0.0.1:${port}`;
    await publishTool('build', publish, this.base);
    await publishTool('switch', publish, '1.0.0');
    this.nginx = startNginx(port);
    await waitServed(this.base);
    log(`nginx serves ${publish} at ${this.base}/, release 1.0.0`);
    // Under its Windows name, as in scripts/demo.sh: the launcher takes *.exe files for its own.
    fs.copyFileSync(opts.launcher, path.join(install, 'TamberlynPatcher.exe'));
    fs.chmodSync(path.join(install, 'TamberlynPatcher.exe'), 0o755);
    this.runs = 0;
    return this.startLauncher();
  }

  async startLauncher() {
    this.runs++;
    const out = path.join(outputs, `launcher-${this.runs}.log`);
    const env = launcherEnv({ TAMBERLYN_MANIFEST_URL: `${this.base}/manifest.json` });
    const [cmd, args] = launcherCommand(path.join(install, 'TamberlynPatcher.exe'));
    this.launcher = start('launcher', cmd, args, { env, out });
    return shellAddress(out, 1, this.launcher);
  }

  async stopLauncher() {
    const r = await stop(this.launcher, launcherSignal);
    check(endedByStop(r), `the launcher ended with ${JSON.stringify(r)}`);
    log(`launcher closed (${JSON.stringify(r)})`);
  }

  async update() {
    await this.stopLauncher();
    await publishTool('switch', publish, '1.1.0');
    log('serving release 1.1.0');
    return this.startLauncher();
  }

  // Offers, correctly signed, a launcher that ends at once. The running launcher replaces itself,
  // sees the new one end without reporting, puts itself back and starts itself again; the
  // launcher that came back holds the folder and never installs that release again.
  async brokenSelfUpdate() {
    await this.stopLauncher();
    const version = '0.1.2';
    const env = { TL_DEMO_LAUNCHER_FILE: opts['broken-launcher'], TL_DEMO_LAUNCHER_VERSION: version };
    await publishTool('build', publish, this.base, env);
    await publishTool('switch', publish, '1.1.0');
    log(`serving release 1.1.0 with launcher ${version}, which ends at once`);
    const logFile = installed('logs/patcher.log');
    const before = exists(logFile) ? fs.readFileSync(logFile, 'utf8').length : 0;
    const since = () => (exists(logFile) ? fs.readFileSync(logFile, 'utf8').slice(before) : '');
    const r = await this.runLauncherToEnd('broken self-update');
    check(r.code === 0, `the replaced launcher ended with ${JSON.stringify(r)}`);
    check(since().includes(`self-update: "${version}" did not start (`), `no failed start in the log:\n${since()}`);
    const same = fs.readFileSync(installed('TamberlynPatcher.exe')).equals(fs.readFileSync(opts.launcher));
    check(same, 'TamberlynPatcher.exe is not the launcher that works');
    check(!exists(installed('TamberlynPatcher.exe.old')), 'the old launcher is still set aside');
    await waitFor('the launcher put back to start and skip that release', () => since().includes(`self-update: not installing "${version}"`), 120_000);
    log(`self-update: ${version} ended at once; the launcher that works is back and skips ${version}`);
    const again = await this.runLauncherToEnd('second');
    check(again.code === 0, `a second launcher ended with ${JSON.stringify(again)}`);
    check(since().includes('another launcher owns this folder'), 'the launcher put back does not hold the folder');
    const tries = since().split(`self-update: 0.1.0 -> "${version}"`).length - 1;
    check(tries === 1, `the broken launcher was installed ${tries} times`);
    log('self-update: the launcher put back holds the folder; a second start hands over to it');
    // The launcher put back is no child of ours: the prefix's server ends it.
    await run(wineRun, ['--prefix', opts['wine-prefix'], '--stop'], process.env);
  }

  // Offers a second build of the launcher with 1.1.0. The launcher started next replaces its own
  // file, starts the new build and ends; the new build cleans up and holds the folder.
  async selfUpdate() {
    await this.stopLauncher();
    const env = { TL_DEMO_LAUNCHER_FILE: opts['next-launcher'], TL_DEMO_LAUNCHER_VERSION: opts['next-version'] };
    await publishTool('build', publish, this.base, env);
    await publishTool('switch', publish, '1.1.0');
    log(`serving release 1.1.0 with launcher ${opts['next-version']}`);
    const logFile = installed('logs/patcher.log');
    const before = exists(logFile) ? fs.readFileSync(logFile, 'utf8').length : 0;
    const since = () => (exists(logFile) ? fs.readFileSync(logFile, 'utf8').slice(before) : '');
    const r = await this.runLauncherToEnd('self-update');
    check(r.code === 0, `the replaced launcher ended with ${JSON.stringify(r)}`);
    // A build that trusts the development keys says so after its version.
    const started = new RegExp(`TamberlynPatcher ${opts['next-version'].replaceAll('.', '\\.')} (\\(development keys\\) )?starting`);
    await waitFor('the new launcher to start', () => started.test(since()), 60_000);
    await waitFor('the new launcher to settle', () => since().includes('self-update: this instance replaced'), 60_000);
    const same = fs.readFileSync(installed('TamberlynPatcher.exe')).equals(fs.readFileSync(opts['next-launcher']));
    check(same, 'TamberlynPatcher.exe is not the offered launcher');
    await waitFor('the old launcher file to be removed', () => !exists(installed('TamberlynPatcher.exe.old')), 30_000);
    log(`self-update: TamberlynPatcher.exe is now ${opts['next-version']}, the old file removed`);
    // A launcher started now finds the new one holding the folder and hands over to it.
    const again = await this.runLauncherToEnd('second');
    check(again.code === 0, `a second launcher ended with ${JSON.stringify(again)}`);
    check(since().includes('another launcher owns this folder'), 'the new launcher does not hold the folder');
    log('self-update: the new launcher holds the folder; a second start hands over to it');
  }

  async runLauncherToEnd(what) {
    this.runs++;
    const out = path.join(outputs, `launcher-${this.runs}.log`);
    const env = launcherEnv({ TAMBERLYN_MANIFEST_URL: `${this.base}/manifest.json` });
    const [cmd, args] = launcherCommand(installed('TamberlynPatcher.exe'));
    const entry = start(`launcher (${what})`, cmd, args, { env, out });
    const r = await Promise.race([entry.exited, sleep(STEP_TIMEOUT_MS).then(() => null)]);
    check(r !== null, `the ${what} launcher did not end`);
    return r;
  }

  async end() {
    if (!opts['next-launcher']) await this.stopLauncher();
    await stop(this.nginx, 'SIGQUIT');
    check(!(await answers(this.base)), 'nginx still answers');
  }
}

async function publishTool(command, folder, arg, env = {}) {
  const args = [command, folder, arg];
  const r = await run(path.join(root, 'demo/publish.sh'), args, { ...process.env, ...publishEnv(), ...env });
  check(r.code === 0, `demo/publish.sh ${args[0]} failed:\n${r.text}`);
}

function startNginx(port) {
  const dir = path.join(work, 'nginx');
  fs.mkdirSync(path.join(dir, 'tmp'), { recursive: true });
  const user = process.getuid && process.getuid() === 0 ? 'user root;\n' : '';
  const temps = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']
    .map((t) => `  ${t}_temp_path ${dir}/tmp/${t};`)
    .join('\n');
  fs.writeFileSync(
    path.join(dir, 'nginx.conf'),
    `${user}daemon off;
worker_processes 1;
pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 64; }
http {
  access_log ${dir}/access.log;
${temps}
  types { application/json json; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:${port};
    root ${publish};
  }
}
`,
  );
  const out = path.join(outputs, 'nginx.log');
  return start('nginx', nginxPath(), ['-p', dir, '-e', `${dir}/error.log`, '-c', `${dir}/nginx.conf`], { out });
}

async function openPage(url) {
  if (!context) {
    const { chromium } = createRequire(path.join(opts.frontend, 'package.json'))('playwright-core');
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tl-demo-walk-'));
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    profileDir = profile;
    await context.addInitScript(() => localStorage.setItem('tl.lang', 'en'));
  }
  const page = context.pages()[0] ?? (await context.newPage());
  page.problems = page.problems ?? [];
  if (!page.watched) {
    page.on('pageerror', (e) => page.problems.push(`pageerror: ${e.message}`));
    // Failed loads are judged by their answers below: a launcher stopped on purpose cuts its
    // event stream, which the browser reports as a failed load too.
    page.on('console', (m) => {
      if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) {
        page.problems.push(`console: ${m.text()}`);
      }
    });
    page.on('response', (r) => {
      if (r.status() >= 400) {
        page.problems.push(`${r.status()} for ${r.url()}`);
      }
    });
    page.watched = true;
  }
  await page.goto(url);
  return page;
}

const title = (page) => page.locator('h2.title').textContent();

async function waitTitle(page, want, timeout = STEP_TIMEOUT_MS) {
  let last = '';
  try {
    await waitFor(`"${want}"`, async () => (last = (await title(page).catch(() => '')) ?? '') === want, timeout);
  } catch (e) {
    const text = await page.evaluate(() => document.body.innerText).catch(() => '');
    throw new StepError(`${e.message}; the page shows "${last}":\n${text}`);
  }
  log(`page: ${want}`);
}

async function clickPrimary(page, label) {
  const button = page.locator('.buttons .primary');
  check((await button.textContent()) === label, `the main button reads "${await button.textContent()}", not "${label}"`);
  await button.click();
}

const installed = (rel) => path.join(install, rel);
const exists = (p) => fs.existsSync(p);
const readJSON = (p) => JSON.parse(fs.readFileSync(p, 'utf8'));

async function playAndEnd(page, how, version) {
  const report = path.join(control, 'demo-game.json');
  fs.rmSync(report, { force: true });
  await clickPrimary(page, 'Play');
  await waitTitle(page, 'The game is running');
  const game = await waitFor('the game to report', () => exists(report) && readJSON(report));
  check(game.version === version, `the game says it is ${game.version}, not ${version}`);
  check(game.server === '127.0.0.1:7777', `the game got the server "${game.server}"`);
  check(hostPath(game.log_file).startsWith(path.join(install, 'logs')), `the game logs to ${game.log_file}`);
  log(`game ${version} runs (process ${game.pid}) with server ${game.server}`);
  fs.writeFileSync(path.join(control, `${how}.request`), '');
  if (wine) {
    // The process id is Windows'; the game has ended once it took its request file away.
    await waitFor('the game to take the request', () => !exists(path.join(control, `${how}.request`)), 20_000);
  } else {
    gamePids.add(game.pid);
    await waitFor('the game to end', () => !alive(game.pid), 20_000);
  }
  return game;
}

async function groupsOf(page) {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const groups = page.locator('.groups .group');
  await waitFor('the settings groups', async () => (await groups.count()) > 0);
  return groups.allTextContents();
}

// --- the walk ---------------------------------------------------------------------------------

async function walk() {
  const stage = opts.host === 'release' ? new DemoCommands() : new NginxHost();
  if (wine) {
    const r = await run(wineRun, ['--prefix', opts['wine-prefix'], '--start'], process.env);
    check(r.code === 0, `the Wine prefix did not start:\n${r.text}`);
  }

  // 1.0.0: the first install, a game that closes, one that crashes, a repair, a setting.
  let page = await openPage(await stage.begin());
  await waitTitle(page, 'Ready to install');
  const snapshot = JSON.parse(await page.evaluate(() => window.tlBridge.call('GetSnapshot', '[]')));
  const foreign = (snapshot.findings ?? []).filter((f) => f.code === 'loc.foreign_files');
  check(foreign.length === 0, `the launcher counts its own folder's files as foreign: ${JSON.stringify(foreign)}`);
  await clickPrimary(page, 'Install');
  await waitTitle(page, 'Ready to play');
  check(readJSON(installed('version.json')).version === '1.0.0', 'version.json is not 1.0.0');
  check(exists(installed('game/data/intro.ogv')), 'game/data/intro.ogv was not installed');
  await playAndEnd(page, 'quit', '1.0.0');
  await waitTitle(page, 'Ready to play');

  await playAndEnd(page, 'crash', '1.0.0');
  await waitTitle(page, 'The game closed unexpectedly');
  const tail = await page.locator('pre.crash').textContent();
  check(tail.includes('crashed on purpose'), `the crash shows no log tail: "${tail}"`);
  await page.getByRole('button', { name: 'Verify and repair' }).click();
  await waitTitle(page, 'Ready to play');

  let groups = await groupsOf(page);
  check(!groups.includes('Accessibility'), `1.0.0 shows the 1.1.0 group: ${groups}`);
  await page.locator('.groups .group', { hasText: 'Graphics' }).click();
  await page.getByRole('button', { name: 'Ultra', exact: true }).click();
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await waitFor('the settings to be saved', async () => (await page.locator('.notice').textContent().catch(() => '')) === 'Saved');
  check(/quality\s*=\s*"ultra"/.test(fs.readFileSync(installed('game/settings.cfg'), 'utf8')), 'settings.cfg lacks the new quality');
  log('settings: quality ultra saved to game/settings.cfg');
  await page.getByRole('button', { name: 'Home', exact: true }).click();

  // 1.1.0: served in its place; the launcher, started again, offers and applies the update.
  page = await openPage(await stage.update());
  await waitTitle(page, 'Update available');
  await clickPrimary(page, 'Update now');
  await waitTitle(page, 'Ready to play');
  check(readJSON(installed('version.json')).version === '1.1.0', 'version.json is not 1.1.0');
  check(!exists(installed('game/data/intro.ogv')), 'game/data/intro.ogv, dropped by 1.1.0, is still there');
  check(exists(installed('game/data/levels/level_04.bin')), 'level_04.bin, added by 1.1.0, is missing');
  const backup = installed('.tlpatch/backup/1.0.0');
  check(exists(path.join(backup, 'game/Tamberlyn.pck')), `no backup of 1.0.0's Tamberlyn.pck in ${backup}`);
  log('update: intro.ogv gone, level_04.bin added, 1.0.0 backed up');
  groups = await groupsOf(page);
  check(groups.includes('Accessibility'), `1.1.0 lacks its Accessibility group: ${groups}`);
  await page.getByRole('button', { name: 'Home', exact: true }).click();

  const game = await playAndEnd(page, 'quit', '1.1.0');
  check(game.settings['graphics/quality'] === 'ultra', `the game read quality ${game.settings['graphics/quality']}`);
  await waitTitle(page, 'Ready to play');
  await waitFor('the backup of 1.0.0 to be pruned', () => !exists(backup), 20_000);
  log('backup of 1.0.0 pruned after a clean game exit');
  check(page.problems.length === 0, `the page reported problems:\n${page.problems.join('\n')}`);
  if (opts['broken-launcher']) await stage.brokenSelfUpdate();
  if (opts['next-launcher']) await stage.selfUpdate();
  await stage.end();
}

function nginxPath() {
  const dirs = (process.env.PATH ?? '').split(':').concat(['/usr/sbin', '/sbin']);
  for (const d of dirs) if (d && fs.existsSync(path.join(d, 'nginx'))) return path.join(d, 'nginx');
  return '';
}

function missing() {
  if (!fs.existsSync(CHROMIUM)) return `no ${CHROMIUM}`;
  if (!fs.existsSync(path.join(opts.frontend, 'node_modules/playwright-core'))) {
    return "no playwright-core in the page's node_modules";
  }
  if (opts.host === 'nginx' && !nginxPath()) return 'no nginx';
  for (const f of [opts.launcher, opts['release-tool'], opts.game, opts.fill, opts['next-launcher'], opts['broken-launcher']].filter(Boolean)) {
    if (!fs.existsSync(f)) return `no ${f}`;
  }
  return '';
}

async function main() {
  const why = missing();
  if (why) {
    console.log(`demo walk skipped: ${why}`);
    return SKIP;
  }
  makeFolders();
  const limit = wine ? WINE_WALK_TIMEOUT_MS : WALK_TIMEOUT_MS;
  const watchdog = setTimeout(() => {
    log(`the walk took longer than ${limit / 1000} s`);
    failed = true;
    cleanup().finally(() => process.exit(1));
  }, limit);
  for (const sig of ['SIGINT', 'SIGTERM']) {
    process.on(sig, () => {
      log(`${sig}: stopping`);
      cleanup().finally(() => process.exit(1));
    });
  }
  log(`demo walk with ${opts.host === 'release' ? 'tamberlyn-release serve' : 'nginx'}${wine ? ' and the Windows launcher under Wine' : ''} in ${work}`);

  try {
    await walk();
    log('demo walk passed');
  } catch (e) {
    failed = true;
    console.log(`FAILED: ${e instanceof StepError ? e.message : e.stack}`);
    for (const f of fs.readdirSync(outputs)) {
      const text = fs.readFileSync(path.join(outputs, f), 'utf8').split('\n').slice(-25).join('\n');
      console.log(`--- ${f} (last lines)\n${text}`);
    }
  } finally {
    clearTimeout(watchdog);
    await cleanup();
  }
  if (!failed && !opts.keep) fs.rmSync(work, { recursive: true, force: true });
  else console.log(`kept ${work}`);
  return failed ? 1 : 0;
}

process.exit(await main());
