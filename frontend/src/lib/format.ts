// Number formatting shared by the screens. The decimal point is "." in both
// languages; sizes count in 1024s although they are labelled KB, MB and GB.

import { translate } from './i18n/translate';

const MIB = 1048576;

// Halves go upwards, so round on the scaled value before printing it.
function fixed(x: number, decimals: number): string {
  const scale = 10 ** decimals;
  return (Math.round(x * scale) / scale).toFixed(decimals);
}

export function formatBytes(n: number | undefined | null): string {
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '0 MB';
  const m = n / MIB;
  if (m >= 1024) return `${fixed(m / 1024, 2)} GB`;
  if (m >= 100) return `${fixed(m, 0)} MB`;
  if (m >= 1) return `${fixed(m, 1)} MB`;
  return `${Math.max(1, Math.round(n / 1024))} KB`;
}

export function formatSpeed(n: number | undefined | null): string {
  if (typeof n !== 'number' || !Number.isFinite(n) || n <= 0) return '—';
  return formatBytes(n);
}

export function formatDuration(lang: string, seconds: number | undefined | null): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  if (seconds < 60) return translate(lang, 'time.seconds', { n: Math.max(1, Math.round(seconds)) });
  if (seconds < 3600) return translate(lang, 'time.minutes', { n: Math.round(seconds / 60) });
  return translate(lang, 'time.hours', { n: Math.round(seconds / 3600) });
}

/** done / total as a per-cent width, limited to 0–100; 0 without a usable total. */
export function percentOf(done: number | undefined | null, total: number | undefined | null): number {
  if (typeof total !== 'number' || !(total > 0)) return 0;
  const p = ((typeof done === 'number' ? done : 0) / total) * 100;
  if (!Number.isFinite(p)) return p === Infinity ? 100 : 0;
  return Math.min(100, Math.max(0, p));
}
