// Rules of the settings form that do not depend on the markup.

import type { Field } from './types';

function versionParts(v: string): number[] {
  const core = v.split('+')[0].split('-')[0];
  return core.split('.').map((piece) => {
    const digits = /^\d+/.exec(piece);
    return digits ? parseInt(digits[0], 10) : 0;
  });
}

/** Whether the installed version is at least the required one; build and pre-release tails are ignored. */
export function versionAtLeast(installed: string | null | undefined, required: string | null | undefined): boolean {
  if (!required) return true;
  if (!installed) return false;
  const a = versionParts(installed);
  const b = versionParts(required);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return true;
}

/** The name a captured key is stored under, as the game's key settings spell it. */
export function keyName(key: string): string {
  if (key === ' ') return 'Space';
  if (key === 'Control') return 'Ctrl';
  if ([...key].length === 1) return key.toUpperCase();
  return key;
}

export function stepOf(field: Field): number {
  if (typeof field.step === 'number') return field.step;
  return field.type === 'float' ? 0.01 : 1;
}

export function decimalsOf(field: Field): number {
  if (field.type !== 'float') return 0;
  const text = String(stepOf(field));
  const dot = text.indexOf('.');
  return dot < 0 ? 2 : text.length - dot - 1;
}

/** Values compared "as text": absent and null read as the empty text. */
export function toText(v: unknown): string {
  return v == null ? '' : String(v);
}

/** Clean or dirty is decided on the JSON texts, so key order counts. */
export function sameJson(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function copyValues<T>(v: T): T {
  return v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T);
}
