import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The store reads storage when its module loads, so each case loads it afresh.
async function loadStore() {
  vi.resetModules();
  return import('./language.svelte');
}

describe('language store', () => {
  beforeEach(() => {
    localStorage.clear();
    document.documentElement.setAttribute('lang', 'th');
  });
  afterEach(() => vi.restoreAllMocks());

  it.each([
    [null, 'th'],
    ['th', 'th'],
    ['en', 'en'],
    ['EN', 'th'],
    ['english', 'th'],
    [' en', 'th'],
  ])('stored %j starts in %s and is stored back', async (stored, lang) => {
    if (stored !== null) localStorage.setItem('tl.lang', stored);
    const { language, t } = await loadStore();
    expect(language.current).toBe(lang);
    expect(localStorage.getItem('tl.lang')).toBe(lang);
    expect(document.documentElement.lang).toBe(lang);
    expect(t('btn.play')).toBe(lang === 'en' ? 'Play' : 'เล่น');
  });

  it('stores a new choice and sets the document language', async () => {
    const { language, t, pick } = await loadStore();
    language.set('en');
    expect(localStorage.getItem('tl.lang')).toBe('en');
    expect(document.documentElement.lang).toBe('en');
    expect(t('nav.home')).toBe('Home');
    expect(pick({ th: 'ไทย', en: 'English' })).toBe('English');
  });

  it('starts in Thai and still switches when storage throws', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const { language, t } = await loadStore();
    expect(language.current).toBe('th');
    language.set('en');
    expect(language.current).toBe('en');
    expect(t('nav.home')).toBe('Home');
    // The failed store ends the step before the attribute is touched.
    expect(document.documentElement.lang).toBe('th');
  });
});
