import { describe, expect, it } from 'vitest';
import { catalogue, en, th } from './catalogue';
import { pickText, translate } from './translate';

describe('catalogue', () => {
  it('holds the same 134 keys in the same order in both languages', () => {
    expect(Object.keys(th)).toHaveLength(134);
    expect(Object.keys(en)).toEqual(Object.keys(th));
  });

  it('gives both languages of a key the same placeholders', () => {
    const names = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    for (const key of Object.keys(th)) expect(names(en[key]), key).toEqual(names(th[key]));
  });

  it('has a title and the message codes the controller sends', () => {
    const sent = [
      'err.offline',
      'err.untrusted',
      'err.older_release',
      'err.other_channel',
      'err.no_space',
      'err.not_writable',
      'err.download',
      'err.hash',
      'err.file_in_use',
      'err.game_missing',
      'err.server',
      'err.captive_portal',
      'err.manifest_missing',
      'err.tls_clock',
      'err.tls_untrusted',
      'err.tls_host',
      'err.insecure_redirect',
      'loc.program_files',
      'loc.windows_dir',
      'loc.drive_root',
      'loc.cloud_sync',
      'loc.downloads',
      'loc.desktop',
      'loc.temp',
      'loc.network_drive',
      'loc.path_long',
      'loc.path_too_long',
      'loc.foreign_files',
      'settings.no_schema',
      'settings.unreadable',
      'settings.game_running',
      'settings.changed_on_disk',
      'settings.write_failed',
    ];
    const phases = [
      'starting',
      'checking',
      'self_updating',
      'update.first',
      'update.patch',
      'update.paused',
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
    ].map((p) => `phase.${p}`);
    for (const key of [...sent, ...phases]) {
      expect(th[key], key).toBeTruthy();
      expect(en[key], key).toBeTruthy();
    }
  });

  it('keeps texts plain: no line breaks and no backslashes', () => {
    for (const table of Object.values(catalogue)) {
      for (const text of Object.values(table)) expect(text).not.toMatch(/[\n\\]/);
    }
  });
});

describe('translate', () => {
  // prettier-ignore
  it.each([
    ['en', 'btn.play', undefined, 'Play'],
    ['th', 'btn.play', undefined, 'เล่น'],
    ['fr', 'btn.play', undefined, 'เล่น'],
    ['en', 'no.such.key', undefined, 'no.such.key'],
    ['en', 'msg.no_space', { need: '2.0 GB' }, 'Needs 2.0 GB free (you have {free}) — move this folder to another drive'],
    ['en', 'msg.no_space', { need: 'A', free: 'B' }, 'Needs A free (you have B) — move this folder to another drive'],
    // English reads a count of one in the singular; Thai has no plural.
    ['en', 'progress.repaired', { count: 1 }, 'Repaired 1 file'],
    ['en', 'progress.repaired', { count: 2 }, 'Repaired 2 file(s)'],
    ['en', 'progress.repaired', { count: 0 }, 'Repaired 0 file(s)'],
    ['en', 'time.seconds', { n: 1 }, '1 second'],
    ['en', 'time.hours', { n: 1 }, '1 hour'],
    ['en', 'time.minutes', { n: 21 }, '21 minutes'],
    ['th', 'progress.repaired', { count: 1 }, 'ซ่อมไฟล์ไปแล้ว 1 ไฟล์'],
    ['en', 'btn.play', { n: 1 }, 'Play'],
    ['en', 'progress.of', { done: '1 MB', total: '{done}' }, '1 MB / {done}'],
    ['en', 'loc.path_long', { length: '$&' }, 'The folder path is very long ($& characters)'],
    ['en', 'loc.foreign_files', { names: '<b>x</b>' }, 'This folder also holds your own files (<b>x</b>) — remember that uninstalling means deleting all of it'],
    ['en', 'msg.blocked', { unused: 1 }, 'Move {exe} into a different folder and start it again'],
  ])('%s %s %j reads %j', (lang, key, args, text) => {
    expect(translate(lang, key, args)).toBe(text);
  });

  it('fills a placeholder in map order, every occurrence', () => {
    // Values go in verbatim, so a value naming a later placeholder is filled too.
    expect(translate('en', 'progress.of', { done: '{total}', total: 'T' })).toBe('T / T');
  });

  it('falls back to Thai for a key only the Thai table has', () => {
    const mutable = en as Record<string, string>;
    const saved = mutable['news.title'];
    delete mutable['news.title'];
    try {
      expect(translate('en', 'news.title')).toBe('มีอะไรใหม่');
    } finally {
      mutable['news.title'] = saved;
    }
  });
});

describe('pickText', () => {
  // prettier-ignore
  it.each([
    ['en', undefined, ''],
    ['en', null, ''],
    ['en', { th: 'ไทย', en: 'English' }, 'English'],
    ['th', { th: 'ไทย', en: 'English' }, 'ไทย'],
    ['en', { th: 'ไทย' }, 'ไทย'],
    ['th', { en: 'English' }, 'English'],
    ['en', { en: null, th: 'ไทย' }, 'ไทย'],
    ['en', { en: '', th: 'ไทย' }, ''],
    ['fr', { en: 'English' }, 'English'],
    ['en', {}, ''],
  ])('%s of %j is %j', (lang, map, text) => {
    expect(pickText(lang, map)).toBe(text);
  });
});
