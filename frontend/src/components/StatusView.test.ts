import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/svelte';
import StatusView from './StatusView.svelte';
import { language } from '../lib/i18n/language.svelte';
import { useFakeBridge } from '../test/useFakeBridge';
import type { Snapshot } from '../lib/types';

const fake = useFakeBridge();

const MiB = 1048576;

function buttonsOf(container: HTMLElement) {
  const primary = container.querySelector<HTMLButtonElement>('.buttons .primary')!;
  const secondary = [...container.querySelectorAll<HTMLButtonElement>('.secondary button')].map((b) => b.textContent);
  return { primary, secondary };
}

// phase, snapshot extras, title, message, primary label, primary call, Pause/Retry, Verify, alarm, progress block
type Row = [string, Snapshot, string, string | null, string, string | null, string | null, boolean, boolean, boolean];

// prettier-ignore
const table: Row[] = [
  ['starting', {}, 'Starting…', null, 'Play', null, null, false, false, false],
  ['checking', {}, 'Checking for updates…', 'Talking to the update server. Nothing has been changed yet.', 'Play', null, null, false, false, true],
  ['self_updating', {}, 'Updating the launcher…', null, 'Play', null, 'Pause', false, false, true],
  ['update', { download_bytes: 300 * MiB }, 'Ready to install', '300 MB will be downloaded into this folder', 'Install', 'StartSync', null, false, false, false],
  ['update', { installed_version: '1.0.0', available_version: '1.1.0', download_bytes: 5 * MiB }, 'Update available', 'Updating 1.0.0 to 1.1.0 · 5.0 MB to download', 'Update now', 'StartSync', null, false, false, false],
  // Paused: what the part files keep and what is left, and the download resumes.
  ['update', { download_bytes: Math.round(21.8 * MiB), held_bytes: Math.round(18.1 * MiB) }, 'Download paused', '18.1 MB of 21.8 MB kept on disk · 3.7 MB left to download', 'Resume', 'StartSync', null, false, false, true],
  ['update', { installed_version: '1.0.0', available_version: '1.1.0', download_bytes: 5 * MiB, held_bytes: 5 * MiB }, 'Download paused', '5.0 MB of 5.0 MB kept on disk · 0 MB left to download', 'Resume', 'StartSync', null, false, false, true],
  ['downloading', {}, 'Downloading', null, 'Play', null, 'Pause', false, false, true],
  ['installing', {}, 'Installing files', null, 'Play', null, 'Pause', false, false, true],
  ['ready', { installed_version: '1.0.0' }, 'Ready to play', 'All files present and verified', 'Play', 'Play', null, true, false, false],
  ['playing', {}, 'The game is running', 'Close the game to change settings or update', 'Play', null, null, false, false, false],
  ['blocked', {}, 'This location cannot be used', 'Move TamberlynPatcher.exe into a different folder and start it again', 'Play', null, null, false, true, false],
  ['no_space', { need_bytes: 2048 * MiB, free_bytes: 512 * MiB }, 'Not enough free space', 'Needs 2.00 GB free (you have 512 MB) — move this folder to another drive', 'Play', null, 'Retry', false, true, false],
  ['not_writable', {}, 'This folder cannot be written to', 'Try a folder that does not need administrator rights', 'Play', null, 'Retry', false, true, false],
  ['offline', {}, 'Cannot reach the update server', 'Check your connection and retry · anything already downloaded is kept', 'Play', null, 'Retry', false, false, false],
  // Offline for a reason the player can act on: the line under the title says what to do.
  ['offline', { error: { code: 'err.server', detail: 'x answered 503 Service Unavailable' } }, 'Cannot reach the update server', 'The trouble is on the server\'s side, not your connection · the launcher tries again by itself', 'Play', null, 'Retry', false, false, false],
  ['offline', { error: { code: 'err.manifest_missing' } }, 'The update server has no update here', 'The server answered, so your connection works · a release may be being published; the launcher tries again by itself', 'Play', null, 'Retry', false, false, false],
  ['offline', { error: { code: 'err.captive_portal' } }, 'Cannot reach the update server', 'Open a web browser and sign in to the network (hotel or café Wi-Fi, for example), then retry', 'Play', null, 'Retry', false, false, false],
  ['offline', { error: { code: 'err.tls_clock' } }, 'Cannot reach the update server', 'Set this PC\'s date, time and time zone correctly, then retry', 'Play', null, 'Retry', false, false, false],
  ['offline', { error: { code: 'err.tls_host' } }, 'Cannot reach the update server', 'Something is in the way of a secure connection: a network that wants you to sign in, a proxy or a security program · no file was changed', 'Play', null, 'Retry', false, false, false],
  ['untrusted', {}, 'The update could not be authenticated', 'Stopped for your safety. No file was changed. Download the installer again from the official site only.', 'Play', null, 'Retry', false, true, false],
  ['failed', {}, 'The update failed', 'Everything downloaded so far is kept; retry resumes from where it stopped', 'Play', null, 'Retry', true, false, false],
  ['needs_repair', {}, 'Game files are missing or damaged', 'Use "Verify and repair" to re-download only the damaged files', 'Play', null, null, true, true, false],
  ['version_old', { installed_version: '0.9' }, 'Your game version is too old', 'The server requires a newer version. Update to keep playing.', 'Update now', 'CheckForUpdates', null, true, false, false],
  ['maintenance', {}, 'Server maintenance', null, 'Play', null, 'Retry', false, false, false],
  ['game_crashed', {}, 'The game closed unexpectedly', 'The last three log lines are below; open the log folder for the rest', 'Play', null, null, true, false, false],
  ['from_the_future', {}, 'phase.from_the_future', null, 'Play', null, null, false, false, false],
];

describe('the whole screen by phase', () => {
  it.each(table)(
    '%s %j',
    async (phase, extra, title, message, label, primaryCall, secondary, verify, alarm, progress) => {
      const { container } = render(StatusView, { snapshot: { phase, ...extra } });
      const heading = screen.getByRole('heading', { level: 2 });
      expect(heading.textContent).toBe(title);
      expect(heading.classList.contains('alarm')).toBe(alarm);
      expect(container.querySelector('.message')?.textContent ?? null).toBe(message);

      const { primary, secondary: others } = buttonsOf(container);
      expect(primary.textContent).toBe(label);
      expect(primary.disabled).toBe(primaryCall === null);
      expect(primary.getAttribute('aria-disabled')).toBe(primaryCall === null ? 'true' : null);
      const expected = [secondary, verify ? 'Verify and repair' : null, 'Open log folder', 'Open install folder'];
      expect(others).toEqual(expected.filter((x) => x !== null));
      expect(container.querySelector('.progress') !== null).toBe(progress);

      // Every enabled button makes exactly its call, with no arguments.
      const enabled = [primary, ...container.querySelectorAll<HTMLButtonElement>('.secondary button')].filter(
        (b) => !b.disabled,
      );
      for (const b of enabled) await fireEvent.click(b);
      const calls = [
        primaryCall,
        secondary === 'Pause' ? 'CancelSync' : secondary === 'Retry' ? 'CheckForUpdates' : null,
        verify ? 'VerifyAndRepair' : null,
        'OpenLogsFolder',
        'OpenInstallFolder',
      ].filter((x) => x !== null);
      await Promise.resolve();
      expect(fake.calls).toEqual(calls.map((method) => ({ method, args: [] })));
    },
  );

  it('reads an absent phase as starting', () => {
    render(StatusView, { snapshot: {} });
    expect(screen.getByRole('heading').textContent).toBe('Starting…');
  });

  it('makes two calls for two quick presses', async () => {
    render(StatusView, { snapshot: { phase: 'ready' } });
    const play = screen.getByRole('button', { name: 'Play' });
    await fireEvent.click(play);
    await fireEvent.click(play);
    await Promise.resolve();
    expect(fake.methods()).toEqual(['Play', 'Play']);
  });
});

describe('progress block', () => {
  const numbers = (c: HTMLElement) => c.querySelector('.numbers')!;

  it('shows bytes, speed, ETA and file while downloading', () => {
    const { container } = render(StatusView, {
      snapshot: {
        phase: 'downloading',
        progress: {
          phase: 'downloading',
          done_bytes: 25 * MiB,
          total_bytes: 100 * MiB,
          bytes_per_s: 2 * MiB,
          eta_seconds: 90,
          file: 'game/data.pck',
        },
      },
    });
    const line = numbers(container);
    expect(line.querySelector('.of')!.textContent).toBe('25.0 MB / 100 MB');
    expect(line.querySelector('.speed')!.textContent).toBe('2.0 MB/s');
    expect(line.querySelector('.eta')!.textContent).toBe('about 2 minutes left');
    expect(line.querySelector('.file')!.textContent).toBe('game/data.pck');
    const fill = container.querySelector<HTMLElement>('.fill')!;
    expect(fill.style.width).toBe('25%');
    expect(fill.classList.contains('sweep')).toBe(false);
  });

  it('leaves the ETA out and shows a dash for a zero speed', () => {
    const { container } = render(StatusView, {
      snapshot: {
        phase: 'downloading',
        progress: { phase: 'downloading', done_bytes: 0, total_bytes: 10, bytes_per_s: 0, eta_seconds: 0 },
      },
    });
    expect(container.querySelector('.eta')).toBeNull();
    expect(container.querySelector('.speed')!.textContent).toBe('—/s');
  });

  it('shows what still comes over the network once files are built from installed ones', () => {
    const progress = { phase: 'downloading', done_bytes: 40 * MiB, total_bytes: 100 * MiB };
    const cases: [Record<string, unknown>, string[]][] = [
      [{}, []],
      [
        { network: { fetch_bytes: 3 * MiB, reused_bytes: 57 * MiB } },
        ['3.0 MB to download', '57.0 MB reused from files you have'],
      ],
      [
        { network: { fetch_bytes: 0, reused_bytes: 60 * MiB } },
        ['0 MB to download', '60.0 MB reused from files you have'],
      ],
      [{ network: { fetch_bytes: 60 * MiB, reused_bytes: 0 } }, []],
      [{ network: { fetch_bytes: 3 * MiB, reused_bytes: 57 * MiB }, progress: { phase: 'installing' } }, []],
    ];
    for (const [extra, want] of cases) {
      const { container, unmount } = render(StatusView, { snapshot: { phase: 'downloading', progress, ...extra } });
      expect([...container.querySelectorAll('.network')].map((e) => e.textContent)).toEqual(want);
      expect(container.querySelector('.of')?.textContent ?? '').toBe(extra.progress ? '' : '40.0 MB / 100 MB');
      unmount();
    }
  });

  it('shows a retry under way and the countdown to the next attempt', () => {
    const base = { phase: 'downloading', done_bytes: 5, total_bytes: 10, file: 'game/a.pck' };
    const cases: [Record<string, number>, string[]][] = [
      [{ retry: 0, attempts: 3, wait_seconds: 0 }, []],
      [{ retry: 1, attempts: 3, wait_seconds: 0 }, ['retrying, attempt 2 of 3']],
      [{ retry: 1, attempts: 3, wait_seconds: 42 }, ['retrying, attempt 2 of 3', 'next try in 42 seconds']],
      [{ retry: 0, attempts: 3, wait_seconds: 1.2 }, ['next try in 1 second']],
      [{ retry: 2, wait_seconds: 0 }, []], // an older launcher without the attempt count
    ];
    for (const [fields, want] of cases) {
      const { container, unmount } = render(StatusView, {
        snapshot: { phase: 'downloading', progress: { ...base, ...fields } },
      });
      expect([...container.querySelectorAll('.retry')].map((e) => e.textContent)).toEqual(want);
      unmount();
    }
  });

  it('sweeps while the first step of a repair checks files', () => {
    const { container } = render(StatusView, { snapshot: { phase: 'downloading', progress: { phase: 'checking' } } });
    const fill = container.querySelector<HTMLElement>('.fill')!;
    expect(fill.classList.contains('sweep')).toBe(true);
    expect(fill.style.width).toBe('');
    expect(numbers(container).textContent!.trim()).toBe('Checking the files you already have…');
    expect(screen.getByRole('button', { name: 'Pause' })).toBeTruthy();
  });

  it('shows the swap line while installing', () => {
    const { container } = render(StatusView, {
      snapshot: { phase: 'installing', progress: { phase: 'installing', done_bytes: 5, total_bytes: 10 } },
    });
    expect(numbers(container).textContent!.trim()).toBe('Swapping files in — do not close the launcher');
  });

  it('holds the bar of a paused download still where it stopped, without a numbers line', () => {
    const { container } = render(StatusView, {
      snapshot: { phase: 'update', download_bytes: 200 * MiB, held_bytes: 150 * MiB },
    });
    const bar = screen.getByRole('progressbar');
    expect(bar.getAttribute('aria-valuenow')).toBe('75');
    expect(bar.getAttribute('aria-valuetext')).toBe('150 MB of 200 MB');
    const fill = container.querySelector<HTMLElement>('.fill')!;
    expect(fill.classList.contains('sweep')).toBe(false);
    expect(fill.style.width).toBe('75%');
    expect(container.querySelector('.numbers')).toBeNull();
  });

  it('shows an empty bar and the checking line when busy without a record', () => {
    const { container } = render(StatusView, { snapshot: { phase: 'self_updating' } });
    expect(container.querySelector<HTMLElement>('.fill')!.style.width).toBe('0%');
    expect(numbers(container).textContent!.trim()).toBe('Checking the files you already have…');
  });
});

describe('findings and announcement', () => {
  it('shows findings in order, the block one with the danger accent, names joined', () => {
    const { container } = render(StatusView, {
      snapshot: {
        phase: 'blocked',
        findings: [
          { level: 'warn', code: 'loc.foreign_files', args: { names: ['a', 'b'] } },
          { level: 'block', code: 'loc.path_too_long', args: { length: 300, limit: 260 } },
          { level: 'warn', code: 'loc.foreign_files', args: { names: 'not a list' } },
          { level: 'warn', code: 'loc.unheard_of' },
        ],
      },
    });
    const boxes = [...container.querySelectorAll('.finding')];
    expect(boxes.map((b) => b.classList.contains('block'))).toEqual([false, true, false, false]);
    expect(boxes[0].textContent).toContain('(a, b)');
    expect(boxes[1].textContent).toBe(
      'The folder path is longer than Windows supports (300 of 260) — use a shorter one',
    );
    expect(boxes[2].textContent).toContain('files ()');
    expect(boxes[3].textContent).toBe('loc.unheard_of');
  });

  // prettier-ignore
  it.each([
    [{ severity: 'down', text: { th: 'ปิดปรับปรุง', en: 'Down for maintenance' } }, 'ปิดปรับปรุง', true],
    [{ severity: 'info', text: { en: 'Only English' } }, 'Only English', false],
    [{ text: {} }, '', false],
  ])('shows the announcement %j in Thai first, whatever the language', (announcement, text, down) => {
    const { container } = render(StatusView, { snapshot: { phase: 'ready', announcement } });
    const box = container.querySelector('.announcement')!;
    expect(box.querySelector('.eyebrow')!.textContent).toBe('Announcement');
    expect(box.querySelector('p')!.textContent).toBe(text);
    expect(box.classList.contains('down')).toBe(down);
  });
});

describe('error, crash and repaired lines', () => {
  it('toggles the error detail and keeps the toggle across snapshots', async () => {
    const error = { code: 'err.download', detail: 'GET blob: 500 Internal Server Error' };
    const { container, rerender } = render(StatusView, { snapshot: { phase: 'failed', error } });
    expect(container.querySelector('.error')!.textContent).toBe('Download failed');
    expect(container.querySelector('pre')).toBeNull();
    await fireEvent.click(screen.getByRole('button', { name: 'Details' }));
    expect(container.querySelector('pre')!.textContent).toBe(error.detail);

    await rerender({ snapshot: { phase: 'checking' } });
    expect(container.querySelector('.error')).toBeNull();
    await rerender({ snapshot: { phase: 'failed', error } });
    expect(container.querySelector('pre')!.textContent).toBe(error.detail);
    await fireEvent.click(screen.getByRole('button', { name: 'Details' }));
    expect(container.querySelector('pre')).toBeNull();
  });

  it('names the file of a hash mismatch once in its detail', async () => {
    const detail = 'game/credits.txt: game/credits.txt: sha256 3b0c, expected 9f2a';
    const { container } = render(StatusView, { snapshot: { phase: 'failed', error: { code: 'err.hash', detail } } });
    await fireEvent.click(screen.getByRole('button', { name: 'Details' }));
    expect(container.querySelector('pre')!.textContent).toBe('game/credits.txt: sha256 3b0c, expected 9f2a');
  });

  it('names the file that another program keeps in use in the error line itself', () => {
    const error = {
      code: 'err.file_in_use',
      detail: 'cannot back up game/data/b.bin: rename game/data/b.bin backup: Sharing violation.',
      args: { file: 'game/data/b.bin' },
    };
    const { container } = render(StatusView, { snapshot: { phase: 'failed', error } });
    expect(container.querySelector('.error')!.textContent).toBe(
      'Another program is using game/data/b.bin (often antivirus, or the game itself); close it or wait a moment, then retry',
    );
  });

  it('shows an unknown error code as itself, without a details button when there is no detail', () => {
    const { container } = render(StatusView, { snapshot: { phase: 'no_space', error: { code: 'err.brand_new' } } });
    expect(container.querySelector('.error')!.textContent).toBe('err.brand_new');
    expect(screen.queryByRole('button', { name: 'Details' })).toBeNull();
  });

  it('shows the log tail of a crash as lines', () => {
    const { container } = render(StatusView, {
      snapshot: { phase: 'game_crashed', last_log_tail: ['one', 'two <b>', 'three'] },
    });
    expect(container.querySelector('pre.crash')!.textContent).toBe('one\ntwo <b>\nthree');
  });

  it('shows no crash box for an empty tail', () => {
    const { container } = render(StatusView, { snapshot: { phase: 'game_crashed', last_log_tail: [] } });
    expect(container.querySelector('.message')).not.toBeNull();
    expect(container.querySelector('pre')).toBeNull();
  });

  // prettier-ignore
  it.each([
    ['ready', 3, 'Repaired 3 file(s)'],
    ['ready', 0, null],
    ['update', 3, null],
  ])('in %s with %s repaired files the line reads %j', (phase, count, text) => {
    const { container } = render(StatusView, { snapshot: { phase, repaired_files: count } });
    expect(container.querySelector('.repaired')?.textContent ?? null).toBe(text);
  });
});

// prettier-ignore
describe('updated line', () => {
  it.each([
    ['ready', '1.1.0', 'Updated to 1.1.0'],
    ['ready', '', null],
    ['update', '1.1.0', null],
    ['playing', '1.1.0', null],
  ])('in %s with updated_to %j the line reads %j', (phase, version, text) => {
    const { container } = render(StatusView, { snapshot: { phase, updated_to: version } });
    expect(container.querySelector('.updated')?.textContent ?? null).toBe(text);
  });
});

describe('language', () => {
  it('redraws every text when the language changes', async () => {
    const { container } = render(StatusView, { snapshot: { phase: 'ready' } });
    expect(within(container).getByRole('heading').textContent).toBe('Ready to play');
    language.set('th');
    await Promise.resolve();
    expect(within(container).getByRole('heading').textContent).toBe('พร้อมเล่น');
  });
});
