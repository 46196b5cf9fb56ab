import { describe, expect, it } from 'vitest';
import { detailText } from './status';

describe('detailText', () => {
  it.each([
    ['game/credits.txt: game/credits.txt: sha256 3b0c, expected 9f2a', 'game/credits.txt: sha256 3b0c, expected 9f2a'],
    ['game/a.pck: game/a.pck: short read', 'game/a.pck: short read'],
    ['game/a.pck: game/a.pck: server answered 404 Not Found', 'game/a.pck: server answered 404 Not Found'],
    ['game/a.pck: sha256 3b0c, expected 9f2a', 'game/a.pck: sha256 3b0c, expected 9f2a'],
    ['sync: game/a: game/a: cancelled', 'sync: game/a: cancelled'],
    ['game/a: game/b: x', 'game/a: game/b: x'],
    ['no separator at all', 'no separator at all'],
    ['', ''],
  ])('%j reads %j', (detail, shown) => {
    expect(detailText(detail)).toBe(shown);
  });
});
