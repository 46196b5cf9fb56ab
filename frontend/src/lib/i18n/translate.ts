import { catalogue } from './catalogue';
import type { TextMap } from '../types';

export const LANGUAGES = ['th', 'en'] as const;

/** The count a text takes, by the placeholder names the catalogue uses for counts. */
const COUNT_ARGS = ['n', 'count'];

/**
 * A text that takes a count of one reads in the singular where the language has one: the key
 * with ".one" when the table holds it and the language's plural rule calls the count "one".
 * Thai has no plural, so its texts stay as they are.
 */
function pluralKey(lang: string, table: Record<string, string>, key: string, args?: Record<string, unknown>): string {
  if (!args || table[`${key}.one`] === undefined) return key;
  const count = COUNT_ARGS.map((name) => args[name]).find((v) => typeof v === 'number');
  if (typeof count !== 'number') return key;
  return new Intl.PluralRules(lang).select(count) === 'one' ? `${key}.one` : key;
}

/**
 * Looks a key up in the language's table, falling back to Thai and then to the
 * key itself, and fills `{name}` placeholders from args in the map's order.
 * Values go in verbatim; a placeholder without a value keeps its braces.
 */
export function translate(lang: string, key: string, args?: Record<string, unknown>): string {
  const table = catalogue[lang] ?? catalogue.th;
  let text = table[pluralKey(lang, table, key, args)] ?? catalogue.th[key] ?? key;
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
