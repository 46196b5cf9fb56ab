import { describe, expect, it } from 'vitest';
import { parseNotes, parseSpans } from './notes';

describe('parseNotes', () => {
  it.each([
    ['# Word', [{ kind: 'heading', major: true, spans: [{ kind: 'text', text: 'Word' }] }]],
    ['### Word', [{ kind: 'heading', major: false, spans: [{ kind: 'text', text: 'Word' }] }]],
    ['###### Six', [{ kind: 'heading', major: false, spans: [{ kind: 'text', text: 'Six' }] }]],
    ['####### Word', [{ kind: 'paragraph', spans: [{ kind: 'text', text: '####### Word' }] }]],
    ['#Word', [{ kind: 'paragraph', spans: [{ kind: 'text', text: '#Word' }] }]],
    [' # Word', [{ kind: 'paragraph', spans: [{ kind: 'text', text: ' # Word' }] }]],
    ['  - Word', [{ kind: 'item', spans: [{ kind: 'text', text: 'Word' }] }]],
    ['* Word', [{ kind: 'item', spans: [{ kind: 'text', text: 'Word' }] }]],
    ['-Word', [{ kind: 'paragraph', spans: [{ kind: 'text', text: '-Word' }] }]],
    ['   \t', []],
    ['', []],
  ])('%j', (text, blocks) => {
    expect(parseNotes(text)).toEqual(blocks);
  });

  it('splits at line feeds, strips carriage returns and trailing blanks, and drops gaps', () => {
    expect(parseNotes('# Title\r\n\r\n- one  \r\ntwo\t')).toEqual([
      { kind: 'heading', major: true, spans: [{ kind: 'text', text: 'Title' }] },
      { kind: 'item', spans: [{ kind: 'text', text: 'one' }] },
      { kind: 'paragraph', spans: [{ kind: 'text', text: 'two' }] },
    ]);
  });

  it('reads nothing given as no notes', () => {
    expect(parseNotes(undefined)).toEqual([]);
  });
});

describe('parseSpans', () => {
  it.each([
    [
      '**bold** and `code`',
      [
        { kind: 'bold', text: 'bold' },
        { kind: 'text', text: ' and ' },
        { kind: 'code', text: 'code' },
      ],
    ],
    ['****', [{ kind: 'text', text: '****' }]],
    ['a ` b', [{ kind: 'text', text: 'a ` b' }]],
    ['``', [{ kind: 'text', text: '``' }]],
    ['`**x**`', [{ kind: 'code', text: '**x**' }]],
    ['**`x`**', [{ kind: 'bold', text: '`x`' }]],
    [
      '***a**',
      [
        { kind: 'text', text: '*' },
        { kind: 'bold', text: 'a' },
      ],
    ],
  ])('%j', (content, spans) => {
    expect(parseSpans(content)).toEqual(spans);
  });
});
