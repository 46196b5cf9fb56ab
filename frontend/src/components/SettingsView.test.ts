import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import SettingsView from './SettingsView.svelte';
import { useFakeBridge } from '../test/useFakeBridge';
import { payload, values } from '../test/settingsFixture';

const flush = async () => {
  for (let i = 0; i < 6; i++) await tick();
};

const fake = useFakeBridge();
afterEach(() => vi.restoreAllMocks());

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const notice = () => document.querySelector('.notice');
const unsaved = () => screen.queryByText('Unsaved changes');

async function open(first = payload(), gameRunning = false) {
  fake.answer('GetSettings', first);
  const view = render(SettingsView, { gameRunning });
  await flush();
  return view;
}

function lastSave() {
  const saves = fake.calls.filter((c) => c.method === 'SaveSettings');
  return saves[saves.length - 1]?.args;
}

describe('loading', () => {
  it('shows "…" until an answer comes, and keeps it when none comes', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    fake.remove();
    render(SettingsView, { gameRunning: false });
    await flush();
    expect(screen.getByText('…')).toBeTruthy();
  });

  // prettier-ignore
  it.each([
    [{ available: false, reason: 'settings.no_schema' }, 'The game is not installed yet, so there are no settings to show'],
    [{ available: false }, 'The settings files could not be read'],
    [{ available: false, reason: 'settings.brand_new' }, 'settings.brand_new'],
  ])('shows the reason of %j', async (answer, text) => {
    await open(answer);
    expect(screen.getByText(text)).toBeTruthy();
    expect(button('Reload latest').disabled).toBe(false);
  });

  it('shows the visible groups as tabs and the first group selected', async () => {
    const { container } = await open();
    const tabs = [...container.querySelectorAll('.group')].map((b) => b.textContent);
    expect(tabs).toEqual(['Video', 'Audio', 'Controls']);
    expect(container.querySelector('.group.active')!.textContent).toBe('Video');
    // The hidden partner of the resolution renders nothing.
    expect(screen.queryByText('Height')).toBeNull();
    expect(screen.getByText('Resolution')).toBeTruthy();
    expect(screen.getByText('Applies on next launch')).toBeTruthy();
    expect(screen.getByText('Caps the frame rate')).toBeTruthy();
    expect(container.querySelector('.readout')!.textContent).toBe('1920×1080');
  });

  it('falls back to the first visible group when the first group is not for this version', async () => {
    const p = payload();
    const groups = [{ ...p.schema!.groups![3] }, ...p.schema!.groups!.slice(0, 3)];
    const { container } = await open(payload({ schema: { groups } }));
    expect(container.querySelector('.group.active')!.textContent).toBe('Video');
  });
});

describe('editing', () => {
  it('marks edits unsaved, and clean again when changed back', async () => {
    await open();
    expect(button('Save').disabled).toBe(true);
    const vsync = document.getElementById('display/vsync')!;
    expect(vsync.getAttribute('aria-pressed')).toBe('false');
    await fireEvent.click(vsync);
    expect(vsync.getAttribute('aria-pressed')).toBe('true');
    expect(unsaved()).not.toBeNull();
    expect(button('Save').disabled).toBe(false);
    await fireEvent.click(vsync);
    expect(unsaved()).toBeNull();
    expect(button('Save').disabled).toBe(true);
  });

  it('picks option chips by value as text', async () => {
    await open();
    expect(button('High').getAttribute('aria-pressed')).toBe('true');
    await fireEvent.click(button('Low'));
    expect(button('Low').classList.contains('on')).toBe(true);
    expect(button('High').classList.contains('on')).toBe(false);
  });

  it('sets the hidden partner through a pair preset and saves every value', async () => {
    fake.answer('SaveSettings', { ok: true });
    const { container } = await open();
    expect(button('1080p').classList.contains('on')).toBe(true);
    await fireEvent.click(button('720p'));
    expect(container.querySelector('.readout')!.textContent).toBe('1280×720');
    await fireEvent.click(button('Save'));
    await flush();
    expect(lastSave()).toEqual([
      { ...values, 'display/width': 1280, 'display/height': 720 },
      { 'settings.cfg': 'aa', 'override.cfg': 'bb' },
    ]);
  });

  it('moves a slider, shows its decimals and offers its presets', async () => {
    await open();
    await fireEvent.click(button('Audio'));
    const volume = document.getElementById('audio/volume') as HTMLInputElement;
    const readouts = () => [...document.querySelectorAll('.slider .readout')].map((r) => r.textContent);
    expect(readouts()).toEqual(['0.50', '32']);
    volume.value = '0.75';
    await fireEvent.input(volume);
    expect(readouts()).toEqual(['0.75', '32']);
    await fireEvent.click(button('Mute'));
    expect(readouts()).toEqual(['0.00', '32']);
    expect(button('Mute').classList.contains('on')).toBe(true);
    expect(volume.value).toBe('0');
  });

  it('captures keys: Space, a letter, and Escape that changes nothing', async () => {
    await open();
    await fireEvent.click(button('Controls'));
    const chip = document.getElementById('input/jump')!;
    expect(chip.textContent).toBe('Space');
    await fireEvent.keyDown(chip, { key: 'q' });
    expect(chip.textContent).toBe('Space');

    await fireEvent.click(chip);
    expect(chip.textContent).toBe('…');
    const q = new KeyboardEvent('keydown', { key: 'q', cancelable: true, bubbles: true });
    chip.dispatchEvent(q);
    await tick();
    expect(q.defaultPrevented).toBe(true);
    expect(chip.textContent).toBe('Q');

    await fireEvent.click(chip);
    await fireEvent.keyDown(chip, { key: 'Escape' });
    expect(chip.textContent).toBe('Q');

    await fireEvent.click(chip);
    await fireEvent.blur(chip);
    await fireEvent.keyDown(chip, { key: ' ' });
    expect(chip.textContent).toBe('Space');
    expect(unsaved()).toBeNull();
  });

  it('resets visible fields to their defaults, hidden ones included, and leaves other groups alone', async () => {
    fake.answer('SaveSettings', { ok: true });
    await open();
    await fireEvent.click(button('Reset to defaults'));
    await fireEvent.click(button('Save'));
    await flush();
    expect(lastSave()![0]).toEqual({
      'display/width': 1280,
      'display/height': 720,
      'display/vsync': true,
      'display/quality': 1,
      'audio/volume': 0.8,
      'audio/voices': 16,
      'input/jump': 'Space',
      'future/flag': true,
    });
  });
});

describe('saving: the result codes', () => {
  const fresh = payload({
    values: { ...values, 'display/vsync': true, 'audio/voices': 8 },
    fingerprint: { 'settings.cfg': 'cc' },
  });
  // prettier-ignore
  it.each([
    [{ ok: true }, 'Saved', 'ok', 'reloaded'],
    [{ ok: false, code: 'settings.game_running' }, 'The game is running, so nothing was saved', 'warn', 'kept'],
    [{ ok: false, code: 'settings.no_schema' }, 'The game is not installed yet, so there are no settings to show', 'warn', 'kept'],
    [{ ok: false, code: 'settings.changed_on_disk', reloaded: fresh }, 'The game changed these values; the latest ones are loaded', 'warn', 'replaced'],
    [{ ok: false, code: 'settings.write_failed' }, 'Could not save. Check that the folder is writable.', 'warn', 'kept'],
    [{ ok: false }, 'Could not save. Check that the folder is writable.', 'warn', 'kept'],
  ])('%j', async (result, text, kind, after) => {
    fake.answer('SaveSettings', result);
    await open();
    await fireEvent.click(button('Low'));
    await fireEvent.click(button('Save'));
    await flush();
    expect(notice()!.textContent).toBe(text);
    expect(notice()!.classList.contains(kind)).toBe(true);
    const loads = fake.methods().filter((m) => m === 'GetSettings').length;
    expect(loads).toBe(after === 'reloaded' ? 2 : 1);
    if (after === 'kept') {
      expect(unsaved()).not.toBeNull();
      expect(button('Low').classList.contains('on')).toBe(true);
    } else {
      expect(unsaved()).toBeNull();
      expect(button('Save').disabled).toBe(true);
    }
    if (after === 'replaced') {
      expect(document.getElementById('display/vsync')!.getAttribute('aria-pressed')).toBe('true');
      fake.answer('SaveSettings', { ok: true });
      await fireEvent.click(button('Medium'));
      await fireEvent.click(button('Save'));
      await flush();
      expect(lastSave()![1]).toEqual({ 'settings.cfg': 'cc' });
    }
  });

  it('keeps "Saved" shown after the reload until the next edit', async () => {
    fake.answer('SaveSettings', { ok: true });
    await open();
    await fireEvent.click(button('Low'));
    await fireEvent.click(button('Save'));
    await flush();
    expect(notice()!.textContent).toBe('Saved');
    await fireEvent.click(button('High'));
    expect(notice()).toBeNull();
  });

  it('sends an empty fingerprint when the payload has none', async () => {
    fake.answer('SaveSettings', { ok: true });
    await open(payload({ fingerprint: undefined }));
    await fireEvent.click(button('Low'));
    await fireEvent.click(button('Save'));
    await flush();
    expect(lastSave()![1]).toEqual({});
  });

  it('disables Reset, Reload and Save while a call is under way', async () => {
    let release: (v: unknown) => void = () => {};
    await open();
    fake.answer('SaveSettings', () => new Promise((r) => (release = r)));
    await fireEvent.click(button('Low'));
    await fireEvent.click(button('Save'));
    await flush();
    expect([button('Reset to defaults'), button('Reload latest'), button('Save')].map((b) => b.disabled)).toEqual([
      true,
      true,
      true,
    ]);
    expect(button('Medium').disabled).toBe(false);
    release({ ok: false, code: 'settings.write_failed' });
    await flush();
    expect(button('Save').disabled).toBe(false);
  });
});

describe('locking', () => {
  it('locks the form while the payload says the game runs', async () => {
    await open(payload({ locked: true }));
    expect(screen.getByText('Close the game to change settings')).toBeTruthy();
    expect(button('Reset to defaults').disabled).toBe(true);
    expect(button('Reload latest').disabled).toBe(false);
    expect(button('High').disabled).toBe(true);
    expect(document.querySelector('.field')!.classList.contains('disabled')).toBe(true);
  });

  it('locks when the game starts, hides the unsaved mark, and reloads when it stops', async () => {
    const view = await open();
    await fireEvent.click(button('Low'));
    expect(unsaved()).not.toBeNull();
    await view.rerender({ gameRunning: true });
    expect(screen.getByText('Close the game to change settings')).toBeTruthy();
    expect(unsaved()).toBeNull();
    expect(button('Save').disabled).toBe(true);
    expect(fake.methods()).toEqual(['GetSettings']);
    await view.rerender({ gameRunning: false });
    await flush();
    expect(fake.methods()).toEqual(['GetSettings', 'GetSettings']);
    expect(button('High').classList.contains('on')).toBe(true);
  });
});
