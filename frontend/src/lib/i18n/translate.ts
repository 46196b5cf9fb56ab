import { catalogue } from './catalogue';
import type { TextMap } from '../types';

export const LANGUAGES = ['th', 'en'] as const;

/**
 * Looks a key up in the language's table, falling back to Thai and then to the
 * key itself, and fills `{name}` placeholders from args in the map's order.
 * Values go in verbatim; a placeholder without a value keeps its braces.
 */
export function translate(lang: string, key: string, args?: Record<string, unknown>): string {
  const table = catalogue[lang] ?? catalogue.th;
  let text = table[key] ?? catalogue.th[key] ?? key;
  if (args) {
    for (const [name, value] of Object.entries(args)) {
      text = text.split(`{${name}}`).join(String(value));
    }
  }
  return text;
}

/**
 * Chooses from a per-language text map: the language's entry, else Thai, else
 * English. Only an absent or null entry counts as missing, so an empty text for
 * the chosen language stays empty.
 */
export function pickText(lang: string, map: TextMap | null | undefined): string {
  if (map == null || typeof map !== 'object') return '';
  for (const code of [lang, 'th', 'en']) {
    const entry = map[code];
    if (entry != null) return String(entry);
  }
  return '';
}
