// Release notes are a small subset of a lightweight markup. The parser yields
// plain records so that the view can insert every piece as text: notes come
// from the manifest and must never be able to add elements to the page.

export type Span = { kind: 'text' | 'bold' | 'code'; text: string };

export type NoteBlock =
  | { kind: 'heading'; major: boolean; spans: Span[] }
  | { kind: 'item'; spans: Span[] }
  | { kind: 'paragraph'; spans: Span[] };

const HEADING = /^(#{1,6})\s+(.*)$/s;
const LIST_ITEM = /^\s*[-*]\s+(.*)$/s;
const INLINE = /\*\*([^*]+)\*\*|`([^`]+)`/g;

export function parseSpans(content: string): Span[] {
  const spans: Span[] = [];
  let at = 0;
  for (const m of content.matchAll(INLINE)) {
    const start = m.index;
    if (start > at) spans.push({ kind: 'text', text: content.slice(at, start) });
    if (m[1] !== undefined) spans.push({ kind: 'bold', text: m[1] });
    else spans.push({ kind: 'code', text: m[2] });
    at = start + m[0].length;
  }
  if (at < content.length) spans.push({ kind: 'text', text: content.slice(at) });
  return spans;
}

export function parseNotes(text: string | null | undefined): NoteBlock[] {
  const blocks: NoteBlock[] = [];
  for (const raw of (text ?? '').split('\n')) {
    const line = raw.trimEnd();
    let m: RegExpMatchArray | null;
    if ((m = line.match(HEADING))) {
      blocks.push({ kind: 'heading', major: m[1].length === 1, spans: parseSpans(m[2]) });
    } else if ((m = line.match(LIST_ITEM))) {
      blocks.push({ kind: 'item', spans: parseSpans(m[1]) });
    } else if (line.trim() !== '') {
      blocks.push({ kind: 'paragraph', spans: parseSpans(line) });
    }
  }
  return blocks;
}
