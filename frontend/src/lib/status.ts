// What the home screen shows for a snapshot, kept apart from the markup so that
// the whole-screen table can be read (and tested) in one place.

import { formatBytes } from './format';
import type { Progress, Snapshot } from './types';

export type BoundAction = 'Play' | 'StartSync' | 'CheckForUpdates' | 'CancelSync' | 'VerifyAndRepair';

export interface Message {
  key: string;
  args?: Record<string, unknown>;
}

export interface Primary {
  label: string;
  action: BoundAction | null;
}

const BUSY = new Set(['downloading', 'installing', 'self_updating']);
const ALARM = new Set(['blocked', 'untrusted', 'no_space', 'not_writable', 'needs_repair']);
const RETRY = new Set(['offline', 'failed', 'untrusted', 'no_space', 'not_writable', 'maintenance']);
const VERIFY = new Set(['ready', 'failed', 'needs_repair', 'game_crashed', 'version_old']);
const PLAIN_MESSAGE = new Set([
  'not_writable',
  'offline',
  'untrusted',
  'failed',
  'needs_repair',
  'version_old',
  'game_crashed',
]);

// While offline, what the player can do depends on why: the message follows the error's cause.
const OFFLINE_MESSAGE: Readonly<Record<string, string>> = {
  'err.server': 'msg.server',
  'err.captive_portal': 'msg.captive_portal',
  'err.manifest_missing': 'msg.manifest_missing',
  'err.tls_clock': 'msg.tls_clock',
  'err.tls_untrusted': 'msg.tls',
  'err.tls_host': 'msg.tls',
  'err.insecure_redirect': 'msg.tls',
};

// The message names the launcher's file as shipped, whatever it was renamed to.
const LAUNCHER_EXE = 'TamberlynPatcher.exe';

export const phaseOf = (s: Snapshot): string => s.phase || 'starting';
export const isFirstInstall = (s: Snapshot): boolean => !s.installed_version;
export const isBusy = (phase: string): boolean => BUSY.has(phase);
export const isAlarm = (phase: string): boolean => ALARM.has(phase);
export const showsVerify = (phase: string): boolean => VERIFY.has(phase);
export const isSweeping = (s: Snapshot): boolean => phaseOf(s) === 'checking' || s.progress?.phase === 'checking';

const heldOf = (s: Snapshot): number => (typeof s.held_bytes === 'number' ? s.held_bytes : 0);
/** An update whose download was stopped with part of it on disk: it resumes, not starts. */
export const isPaused = (s: Snapshot): boolean => phaseOf(s) === 'update' && heldOf(s) > 0;

export function titleKey(s: Snapshot): string {
  const phase = phaseOf(s);
  if (isPaused(s)) return 'phase.update.paused';
  if (phase === 'update') return isFirstInstall(s) ? 'phase.update.first' : 'phase.update.patch';
  // The server was reached: it answered that the release is not there.
  if (phase === 'offline' && s.error?.code === 'err.manifest_missing') return 'phase.offline.missing';
  return `phase.${phase}`;
}

export function messageOf(s: Snapshot): Message | null {
  const phase = phaseOf(s);
  switch (phase) {
    case 'checking':
    case 'ready':
    case 'playing':
      return { key: `msg.${phase}` };
    case 'update':
      if (isPaused(s)) {
        const total = typeof s.download_bytes === 'number' ? s.download_bytes : 0;
        const kept = Math.min(heldOf(s), total);
        return {
          key: 'msg.update.paused',
          args: { kept: formatBytes(kept), total: formatBytes(total), left: formatBytes(total - kept) },
        };
      }
      return isFirstInstall(s)
        ? { key: 'msg.update.first', args: { size: formatBytes(s.download_bytes) } }
        : {
            key: 'msg.update.patch',
            args: {
              from: s.installed_version ?? '',
              to: s.available_version ?? '',
              size: formatBytes(s.download_bytes),
            },
          };
    case 'blocked':
      return { key: 'msg.blocked', args: { exe: LAUNCHER_EXE } };
    case 'offline':
      return { key: OFFLINE_MESSAGE[s.error?.code ?? ''] ?? 'msg.offline' };
    case 'no_space':
      return { key: 'msg.no_space', args: { need: formatBytes(s.need_bytes), free: formatBytes(s.free_bytes) } };
    default:
      return PLAIN_MESSAGE.has(phase) ? { key: `msg.${phase}` } : null;
  }
}

export function primaryOf(s: Snapshot): Primary {
  switch (phaseOf(s)) {
    case 'ready':
      return { label: 'btn.play', action: 'Play' };
    case 'update':
      if (isPaused(s)) return { label: 'btn.resume', action: 'StartSync' };
      return { label: isFirstInstall(s) ? 'btn.install' : 'btn.update', action: 'StartSync' };
    case 'version_old':
      return { label: 'btn.update', action: 'CheckForUpdates' };
    default:
      return { label: 'btn.play', action: null };
  }
}

/** The Pause or Retry button, or none. */
export function secondaryOf(phase: string): Primary | null {
  if (isBusy(phase)) return { label: 'btn.cancel', action: 'CancelSync' };
  if (RETRY.has(phase)) return { label: 'btn.retry', action: 'CheckForUpdates' };
  return null;
}

/** A finding's args with `names` always a text: the list joined, else empty. */
export function findingArgs(args: Record<string, unknown> | undefined): Record<string, unknown> {
  const names = args?.names;
  return { ...(args ?? {}), names: Array.isArray(names) ? names.join(', ') : '' };
}

/**
 * An error's detail as the player reads it. A failed download names its file in front of the
 * last attempt's error, which names the file too ("game/a.txt: game/a.txt: sha256 …"): a part
 * that repeats the one before it is shown once.
 */
export function detailText(detail: string): string {
  const parts = detail.split(': ');
  return parts.filter((part, i) => i === 0 || part !== parts[i - 1]).join(': ');
}

/**
 * The retry line of the progress block: the attempt under way once the first one failed, and while
 * a file waits for its next attempt, the time left; none while all goes well.
 */
export function retryOf(p: Progress | undefined): Message[] {
  if (!p || p.phase !== 'downloading') return [];
  const out: Message[] = [];
  const retry = typeof p.retry === 'number' ? p.retry : 0;
  const attempts = typeof p.attempts === 'number' ? p.attempts : 0;
  if (retry > 0 && attempts > 0) out.push({ key: 'progress.retrying', args: { n: retry + 1, max: attempts } });
  const wait = typeof p.wait_seconds === 'number' ? p.wait_seconds : 0;
  if (wait > 0) out.push({ key: 'progress.retry_in', args: { seconds: wait } });
  return out;
}

/**
 * What a download still fetches over the network once part of it is copied from the files
 * already installed: the bytes to download and the ones reused; none before that is known.
 */
export function networkOf(s: Snapshot): Message[] {
  const n = s.network;
  if (!n || s.progress?.phase !== 'downloading') return [];
  const reused = typeof n.reused_bytes === 'number' ? n.reused_bytes : 0;
  if (reused <= 0) return [];
  const fetch = typeof n.fetch_bytes === 'number' ? n.fetch_bytes : 0;
  return [
    { key: 'progress.to_fetch', args: { size: formatBytes(fetch) } },
    { key: 'progress.reused', args: { size: formatBytes(reused) } },
  ];
}
