import { describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import StatusView from './StatusView.svelte';
import { language } from '../lib/i18n/language.svelte';
import { useFakeBridge } from '../test/useFakeBridge';

const fake = useFakeBridge();

const MiB = 1048576;
const settle = () => new Promise((r) => setTimeout(r, 0));

function control(): HTMLSelectElement {
  return screen.getByLabelText('Download speed limit') as HTMLSelectElement;
}

describe('the download speed limit on the home screen', () => {
  it('shows the limit the snapshot carries, in every phase, with its label', () => {
    for (const [phase, limit, shown] of [
      ['update', undefined, 'No limit'],
      ['downloading', 2 * MiB, '2.0 MB/s'],
      ['ready', 512 * 1024, '512 KB/s'],
      ['failed', 3 * MiB, '3.0 MB/s'],
    ] as const) {
      render(StatusView, { snapshot: { phase, download_limit: limit } });
      expect(control().selectedOptions[0].textContent?.trim(), phase).toBe(shown);
      cleanup();
    }
  });

  it('sets the chosen limit in bytes per second, a download under way included', async () => {
    render(StatusView, { snapshot: { phase: 'downloading', progress: { phase: 'downloading' } } });
    control().value = String(5 * MiB);
    await fireEvent.change(control());
    await settle();
    control().value = '0';
    await fireEvent.change(control());
    await settle();
    expect(fake.calls.filter((c) => c.method === 'SetDownloadLimit')).toEqual([
      { method: 'SetDownloadLimit', args: [5 * MiB] },
      { method: 'SetDownloadLimit', args: [0] },
    ]);
    expect(screen.queryByText(/could not be saved/)).toBeNull();
  });

  it('says so when the limit could not be kept, until the next choice', async () => {
    fake.answer('SetDownloadLimit', () => Promise.reject(new Error('not kept')));
    render(StatusView, { snapshot: { phase: 'update' } });
    control().value = String(1 * MiB);
    await fireEvent.change(control());
    await settle();
    expect(screen.getByText('Applies until the launcher closes, but could not be saved')).toBeTruthy();
    fake.answer('SetDownloadLimit', null);
    control().value = String(2 * MiB);
    await fireEvent.change(control());
    await settle();
    expect(screen.queryByText(/could not be saved/)).toBeNull();
  });

  it('reads in Thai', () => {
    language.set('th');
    render(StatusView, { snapshot: { phase: 'update' } });
    const select = screen.getByLabelText('จำกัดความเร็วดาวน์โหลด') as HTMLSelectElement;
    expect(select.selectedOptions[0].textContent?.trim()).toBe('ไม่จำกัด');
    expect([...select.options].map((o) => o.textContent?.trim())).toContain('1.0 MB/วิ');
  });
});
