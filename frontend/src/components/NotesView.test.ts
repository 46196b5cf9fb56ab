import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render } from '@testing-library/svelte';
import NotesView from './NotesView.svelte';

afterEach(cleanup);

describe('NotesView', () => {
  it('renders headings, list items and paragraphs with bold and code spans', () => {
    const { container } = render(NotesView, {
      text: '# Big\n### Small\n\n  - **new** map\nPlain `code` and **bold**',
    });
    const view = container.querySelector('.notes-view')!;
    expect([...view.children].map((e) => e.tagName + (e.className.includes('big') ? '.big' : ''))).toEqual([
      'H3.big',
      'H4',
      'DIV',
      'P',
    ]);
    const item = view.children[2];
    expect(item.querySelector('.bullet')!.getAttribute('aria-hidden')).toBe('true');
    expect(item.querySelector('strong')!.textContent).toBe('new');
    const p = view.querySelector('p')!;
    expect(p.querySelector('code')!.textContent).toBe('code');
    expect(p.querySelector('strong')!.textContent).toBe('bold');
    expect(p.textContent).toBe('Plain code and bold');
  });

  it('inserts markup found in notes as text, never as elements', () => {
    const hostile =
      '<img src=x onerror="alert(1)"> **<script>alert(2)</script>** `<b>x</b>`\n# <a href="https://example.invalid">go</a>';
    const { container } = render(NotesView, { text: hostile });
    const view = container.querySelector('.notes-view')!;
    expect(view.querySelector('img, script, a, b')).toBeNull();
    expect(view.querySelector('p')!.textContent).toBe(
      '<img src=x onerror="alert(1)"> <script>alert(2)</script> <b>x</b>',
    );
    expect(view.querySelector('h3')!.textContent).toBe('<a href="https://example.invalid">go</a>');
  });
});
