// Snapshots of a first install's course, as the controller would send them.

const MiB = 1048576;

// prettier-ignore
export const base = {
  install_dir: 'C:\\Games\\Tamberlyn',
  game_dir: 'C:\\Games\\Tamberlyn\\game',
  launcher_version: '0.1.0',
  server: 'play.tamberlyn.test:7777',
  guest_allowed: true,
  notes: {
    th: '# เวอร์ชัน 1.0.0\nแผนที่ใหม่ **สามแผนที่** และ `สกิน` ใหม่\n- แก้บั๊กตอนเข้าเกม\n- ปรับสมดุลอาวุธ\n## การแสดงผล\nรองรับจอกว้าง',
    en: '# Version 1.0.0\nThree **new maps** and new `skins`\n- Fixed a crash when joining\n- Weapon balance\n## Display\nWide screens are supported',
  },
  announcement: { severity: 'info', text: { th: 'ปิดปรับปรุงวันพุธ 10:00–12:00', en: 'Maintenance on Wednesday 10:00–12:00' } },
};

// prettier-ignore
export const phases: Record<string, Record<string, unknown>> = {
  checking: { ...base, phase: 'checking' },
  update: { ...base, phase: 'update', available_version: '1.0.0', download_bytes: 734 * MiB, total_bytes: 734 * MiB },
  downloading: {
    ...base,
    phase: 'downloading',
    available_version: '1.0.0',
    download_bytes: 734 * MiB,
    progress: { phase: 'downloading', done_bytes: 183.5 * MiB, total_bytes: 734 * MiB, bytes_per_s: 6.2 * MiB, eta_seconds: 89, file: 'game/data/world.pck' },
  },
  installing: {
    ...base,
    phase: 'installing',
    available_version: '1.0.0',
    progress: { phase: 'installing', done_bytes: 734 * MiB, total_bytes: 734 * MiB },
  },
  ready: { ...base, phase: 'ready', installed_version: '1.0.0', installed_bytes: 734 * MiB, available_version: '1.0.0', settings_ready: true },
  playing: { ...base, phase: 'playing', installed_version: '1.0.0', installed_bytes: 734 * MiB, settings_ready: true, game_running: true },
  game_crashed: {
    ...base,
    phase: 'game_crashed',
    installed_version: '1.0.0',
    installed_bytes: 734 * MiB,
    settings_ready: true,
    last_exit_code: 3,
    last_log_tail: ['[12:00:01] loading world', '[12:00:02] ERROR: out of video memory', '[12:00:02] aborting'],
  },
  failed: {
    ...base,
    phase: 'failed',
    error: { code: 'err.hash', detail: 'game/data/world.pck: game/data/world.pck: sha256 3b0c…, expected 9f2a…' },
  },
  blocked: {
    ...base,
    phase: 'blocked',
    findings: [
      { level: 'warn', code: 'loc.foreign_files', args: { names: ['notes.txt', 'photo.jpg'] } },
      { level: 'block', code: 'loc.program_files' },
    ],
  },
};

/** Home screens that show more in one of the phases above. */
// prettier-ignore
export const variants: Record<string, Record<string, unknown>> = {
  // Paused after 18.1 MB of 21.8 MB: the part files keep them for the next sync.
  paused: { ...phases.update, download_bytes: Math.round(21.8 * MiB), total_bytes: Math.round(21.8 * MiB), held_bytes: Math.round(18.1 * MiB) },
  // Just updated: said once, until the player does something else.
  updated: { ...phases.ready, installed_version: '1.1.0', available_version: '1.1.0', installed_bytes: 756.3 * MiB, updated_to: '1.1.0' },
};

/** Every phase the home screen knows. */
export const HOME_PHASES = [
  'starting',
  'checking',
  'self_updating',
  'update',
  'downloading',
  'installing',
  'ready',
  'playing',
  'blocked',
  'no_space',
  'not_writable',
  'offline',
  'untrusted',
  'failed',
  'needs_repair',
  'version_old',
  'maintenance',
  'game_crashed',
];
