// The page-wide language. Components read `language.current` (or call t() and
// pick()) inside their templates, so every text is looked up again when it changes.

import { translate, pickText } from './translate';
import type { Lang, TextMap } from '../types';

const STORAGE_KEY = 'tl.lang';

function storedLanguage(): Lang {
  try {
    const stored = globalThis.localStorage?.getItem(STORAGE_KEY);
    if (stored === 'th' || stored === 'en') return stored;
  } catch {
    // Storage may be missing or refuse access; Thai is the default either way.
  }
  return 'th';
}

// Storing comes first: when storage throws, the step ends and the document's
// lang attribute is left as it was.
function remember(lang: Lang): void {
  try {
    globalThis.localStorage.setItem(STORAGE_KEY, lang);
    document.documentElement.setAttribute('lang', lang);
  } catch {
    // Nothing to do: the choice still holds for this run.
  }
}

class LanguageStore {
  current = $state<Lang>('th');

  constructor() {
    this.current = storedLanguage();
    remember(this.current);
  }

  set(lang: Lang): void {
    this.current = lang;
    remember(lang);
  }
}

export const language = new LanguageStore();

/** translate() bound to the current language. */
export function t(key: string, args?: Record<string, unknown>): string {
  return translate(language.current, key, args);
}

/** pickText() bound to the current language. */
export function pick(map: TextMap | null | undefined): string {
  return pickText(language.current, map);
}
