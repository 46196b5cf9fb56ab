// The JSON records exchanged with the controller. Every field is optional on
// the page's side: the controller leaves empty keys out, and a page opened
// against an older or newer launcher must still draw what it can.

export type Lang = 'th' | 'en';

/** A per-language text map such as a label, a hint or the release notes. */
export type TextMap = Partial<Record<string, string | null>>;

export interface UIError {
  code?: string;
  detail?: string;
  args?: Record<string, unknown>;
}

export interface Finding {
  level?: string;
  code?: string;
  args?: Record<string, unknown>;
}

export interface Progress {
  phase?: string;
  done_bytes?: number;
  total_bytes?: number;
  bytes_per_s?: number;
  eta_seconds?: number;
  file?: string;
  /** 0-based attempt number of the file shown. */
  retry?: number;
  /** Attempts a file has in all. */
  attempts?: number;
  /** Seconds until that file's next attempt while it waits for one. */
  wait_seconds?: number;
}

/** While files are built from copies already on disk: what still comes over the network. */
export interface NetworkBytes {
  fetch_bytes?: number;
  reused_bytes?: number;
}

export interface Announcement {
  severity?: string;
  text?: TextMap;
}

export interface Snapshot {
  phase?: string;
  error?: UIError;
  install_dir?: string;
  game_dir?: string;
  installed_version?: string;
  /** What the installed version's files take on disk. */
  installed_bytes?: number;
  available_version?: string;
  launcher_version?: string;
  findings?: Finding[];
  download_bytes?: number;
  total_bytes?: number;
  /** Of download_bytes, what an earlier, stopped download keeps on disk for the next one. */
  held_bytes?: number;
  progress?: Progress;
  network?: NetworkBytes;
  free_bytes?: number;
  need_bytes?: number;
  notes?: TextMap;
  announcement?: Announcement;
  server?: string;
  guest_allowed?: boolean;
  settings_ready?: boolean;
  game_running?: boolean;
  last_exit_code?: number;
  last_log_tail?: string[];
  repaired_files?: number;
  /** The version an update just installed, until the player does something else. */
  updated_to?: string;
  /** The download speed limit in bytes per second; 0: none. */
  download_limit?: number;
}

export interface SettingOption {
  value?: unknown;
  label?: TextMap;
}

export interface Preset {
  value?: unknown;
  pair_value?: unknown;
  label?: TextMap;
}

export interface Field {
  key: string;
  type?: string;
  label?: TextMap | null;
  hint?: TextMap | null;
  apply?: string;
  default?: unknown;
  min?: number;
  max?: number;
  step?: number;
  options?: SettingOption[];
  presets?: Preset[];
  widget?: string;
  pair?: string;
}

export interface Group {
  id: string;
  label?: TextMap | null;
  available_from?: string;
  fields?: Field[];
}

export interface Schema {
  groups?: Group[];
}

export type SettingValues = Record<string, unknown>;

export interface SettingsPayload {
  available?: boolean;
  reason?: string;
  locked?: boolean;
  schema?: Schema;
  values?: SettingValues;
  fingerprint?: Record<string, string>;
  installed_version?: string;
}

export interface SaveResult {
  ok?: boolean;
  code?: string;
  reloaded?: SettingsPayload;
}

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The value as a record of the expected kind, or nothing when it is not a JSON object. */
export function asRecord<T extends object>(v: unknown): T | undefined {
  return isRecord(v) ? (v as T) : undefined;
}
