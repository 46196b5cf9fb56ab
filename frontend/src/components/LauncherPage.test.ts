import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { tick } from 'svelte';
import LauncherPage from './LauncherPage.svelte';
import { language } from '../lib/i18n/language.svelte';
import { installFakeBridge, type FakeBridge } from '../test/fakeBridge';

const flush = async () => {
  for (let i = 0; i < 5; i++) await tick();
};

let fake: FakeBridge | undefined;
beforeEach(() => language.set('en'));
afterEach(() => {
  cleanup();
  fake?.remove();
  fake = undefined;
  vi.restoreAllMocks();
});

const title = () => screen.getByRole('heading', { level: 2 }).textContent;

describe('LauncherPage', () => {
  it('subscribes before asking for the snapshot, then follows events', async () => {
    fake = installFakeBridge();
    let subscribedFirst = false;
    fake.answer('GetSnapshot', () => {
      subscribedFirst = fake!.subscribers() === 1;
      return { phase: 'checking', settings_ready: false };
    });
    render(LauncherPage);
    await flush();
    expect(subscribedFirst).toBe(true);
    expect(title()).toBe('Checking for updates…');
    fake.emit({ phase: 'ready', settings_ready: true, install_dir: 'C:\\Games\\Tamberlyn' });
    await flush();
    expect(title()).toBe('Ready to play');
    expect(screen.getByTitle('C:\\Games\\Tamberlyn').textContent).toBe('C:\\Games\\Tamberlyn');
  });

  it('ends the subscription when taken down', async () => {
    fake = installFakeBridge();
    const { unmount } = render(LauncherPage);
    await flush();
    expect(fake.subscribers()).toBe(1);
    unmount();
    expect(fake.subscribers()).toBe(0);
  });

  it('stays in "starting" outside the launcher, warning once per call', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(LauncherPage);
    await flush();
    expect(title()).toBe('Starting…');
    expect(warn).toHaveBeenCalledWith('bridge: GetSnapshot is not available outside the launcher');
  });

  it('connects when a late shell announces its bridge', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(LauncherPage);
    await flush();
    fake = installFakeBridge();
    fake.answer('GetSnapshot', { phase: 'ready' });
    window.dispatchEvent(new Event('tlbridgeready'));
    await flush();
    expect(title()).toBe('Ready to play');
    expect(fake.subscribers()).toBe(1);
  });

  it('disables the settings tab with the no-schema tooltip while settings are unavailable', async () => {
    fake = installFakeBridge();
    fake.answer('GetSnapshot', { phase: 'update' });
    render(LauncherPage);
    await flush();
    const tab = screen.getByRole('button', { name: 'Settings' }) as HTMLButtonElement;
    expect(tab.disabled).toBe(true);
    expect(tab.title).toBe('The game is not installed yet, so there are no settings to show');
    fake.emit({ phase: 'ready', settings_ready: true });
    await flush();
    expect(tab.disabled).toBe(false);
    expect(tab.hasAttribute('title')).toBe(false);
  });

  it('switches pages, building the screen afresh each time', async () => {
    fake = installFakeBridge();
    fake.answer('GetSnapshot', { phase: 'failed', settings_ready: true, error: { code: 'err.hash', detail: 'x' } });
    fake.answer('GetSettings', { available: false, reason: 'settings.unreadable' });
    render(LauncherPage);
    await flush();
    await fireEvent.click(screen.getByRole('button', { name: 'Details' }));
    expect(document.querySelector('pre')).not.toBeNull();

    await fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await flush();
    expect(screen.getByText('The settings files could not be read')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Settings' }).getAttribute('aria-current')).toBe('page');

    await fireEvent.click(screen.getByRole('button', { name: 'Home' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await flush();
    expect(fake.methods().filter((m) => m === 'GetSettings')).toHaveLength(2);

    await fireEvent.click(screen.getByRole('button', { name: 'Home' }));
    expect(document.querySelector('pre')).toBeNull();
  });

  it('switches the language from the title bar without calling the controller', async () => {
    fake = installFakeBridge();
    render(LauncherPage);
    await flush();
    const group = screen.getByRole('group', { name: 'Language' });
    const [th, en] = [...group.querySelectorAll('button')];
    expect([th.textContent, en.textContent]).toEqual(['TH', 'EN']);
    expect(en.classList.contains('active')).toBe(true);
    const before = fake.calls.length;
    await fireEvent.click(th);
    expect(title()).toBe('กำลังเริ่ม…');
    expect(localStorage.getItem('tl.lang')).toBe('th');
    expect(document.documentElement.lang).toBe('th');
    expect(th.classList.contains('active')).toBe(true);
    expect(fake.calls.length).toBe(before);
  });

  it('shows the notes of the current language, without falling back from an empty text', async () => {
    fake = installFakeBridge();
    fake.answer('GetSnapshot', { phase: 'ready', notes: { th: '# ใหม่', en: '' }, guest_allowed: true });
    render(LauncherPage);
    await flush();
    expect(screen.getByText('No notes for this version yet')).toBeTruthy();
    expect(screen.getByText('Playing without an account (scores are not saved yet)')).toBeTruthy();
    language.set('th');
    await flush();
    expect(screen.getByRole('heading', { name: 'ใหม่' })).toBeTruthy();
  });

  it('writes the footer from the snapshot', async () => {
    fake = installFakeBridge();
    fake.answer('GetSnapshot', { phase: 'ready', install_dir: 'D:\\T', server: '', launcher_version: '0.1.0' });
    const { container } = render(LauncherPage);
    await flush();
    const footer = container.querySelector('footer')!;
    expect(footer.textContent!.replace(/\s+/g, ' ').trim()).toBe(
      'Installed in D:\\T · Game version Not installed Uninstall = delete this folder · 0.1.0',
    );
    fake.emit({ phase: 'ready', installed_version: '1.0.0', server: 'play.example:7777' });
    await flush();
    expect(footer.textContent!.replace(/\s+/g, ' ').trim()).toBe(
      'Installed in · Game version 1.0.0 · Server play.example:7777 Uninstall = delete this folder ·',
    );
    // The size on disk, once something is installed.
    fake.emit({ phase: 'ready', installed_version: '1.0.0', installed_bytes: 734 * 1048576 });
    await flush();
    expect(footer.textContent!.replace(/\s+/g, ' ').trim()).toBe(
      'Installed in · Game version 1.0.0 · On disk 734 MB Uninstall = delete this folder ·',
    );
    fake.emit({ phase: 'update', installed_version: '', installed_bytes: 5 });
    await flush();
    expect(footer.textContent).not.toContain('On disk');
  });
});
