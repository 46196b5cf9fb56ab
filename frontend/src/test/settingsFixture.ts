// A schema with every widget, as the settings commands hand it to the page.

import type { SettingsPayload } from '../lib/types';

// prettier-ignore
export const schema = {
  groups: [
    {
      id: 'video',
      label: { th: 'ภาพ', en: 'Video' },
      fields: [
        { key: 'display/width', type: 'int', store: 'settings.cfg', apply: 'restart', label: { en: 'Resolution' }, default: 1280, widget: 'resolution_pair', pair: 'display/height',
          presets: [
            { value: 1280, pair_value: 720, label: { en: '720p' } },
            { value: 1920, pair_value: 1080, label: { en: '1080p' } },
          ] },
        { key: 'display/height', type: 'int', store: 'settings.cfg', label: { en: 'Height' }, default: 720, widget: 'hidden_pair' },
        { key: 'display/vsync', type: 'bool', store: 'settings.cfg', label: { en: 'VSync' }, hint: { en: 'Caps the frame rate' }, default: true },
        { key: 'display/quality', type: 'enum', store: 'settings.cfg', label: { en: 'Quality' }, default: 1,
          options: [
            { value: 0, label: { en: 'Low' } },
            { value: 1, label: { en: 'Medium' } },
            { value: 2, label: { en: 'High' } },
          ] },
      ],
    },
    {
      id: 'audio',
      label: { en: 'Audio' },
      fields: [
        { key: 'audio/volume', type: 'float', store: 'settings.cfg', label: { en: 'Volume' }, default: 0.8, min: 0, max: 1, step: 0.05,
          presets: [{ value: 0, label: { en: 'Mute' } }, { value: 1, label: { en: 'Full' } }] },
        { key: 'audio/voices', type: 'int', store: 'settings.cfg', label: { en: 'Voices' }, default: 16, min: 1, max: 64 },
      ],
    },
    {
      id: 'controls',
      label: { en: 'Controls' },
      fields: [{ key: 'input/jump', type: 'key', store: 'settings.cfg', label: { en: 'Jump' }, default: 'Space' }],
    },
    {
      id: 'future',
      label: { en: 'Future' },
      available_from: '9.0',
      fields: [{ key: 'future/flag', type: 'bool', store: 'override.cfg', label: { en: 'Flag' }, default: false }],
    },
  ],
};

// prettier-ignore
export const values = {
  'display/width': 1920,
  'display/height': 1080,
  'display/vsync': false,
  'display/quality': 2,
  'audio/volume': 0.5,
  'audio/voices': 32,
  'input/jump': 'Space',
  'future/flag': true,
};

// prettier-ignore
export function payload(overrides: Partial<SettingsPayload> = {}): SettingsPayload {
  return {
    available: true,
    locked: false,
    schema,
    values: structuredClone(values),
    fingerprint: { 'settings.cfg': 'aa', 'override.cfg': 'bb' },
    installed_version: '1.0.0',
    ...overrides,
  };
}
