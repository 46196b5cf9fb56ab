import { describe, expect, it } from 'vitest';
import { decimalsOf, keyName, stepOf, versionAtLeast } from './settings';

describe('versionAtLeast', () => {
  it.each([
    ['0.4.2+build7', '0.4', true],
    ['0.3.9', '0.4', false],
    ['1.0', '1.0.0', true],
    ['0.5.0-beta', '0.5', true],
    ['', '0.1', false],
    [undefined, '0.1', false],
    ['0.1.0', '', true],
    ['', '', true],
    [undefined, undefined, true],
    ['1.10', '1.9', true],
    ['1.2.x', '1.2.1', false],
    ['2', '1.99.99', true],
    ['1.0.1', '1.0.0+7', true],
    ['v1', '0.1', false],
  ])('%j against %j is %s', (installed, required, answer) => {
    expect(versionAtLeast(installed, required)).toBe(answer);
  });
});

describe('keyName', () => {
  it.each([
    [' ', 'Space'],
    ['Control', 'Ctrl'],
    ['Shift', 'Shift'],
    ['Alt', 'Alt'],
    ['Tab', 'Tab'],
    ['q', 'Q'],
    ['7', '7'],
    ['ß', 'SS'],
    ['Enter', 'Enter'],
    ['ArrowUp', 'ArrowUp'],
    ['F5', 'F5'],
  ])('%j is stored as %j', (key, name) => {
    expect(keyName(key)).toBe(name);
  });
});

describe('slider step and decimals', () => {
  it.each([
    [{ key: 'a', type: 'float', step: 0.05 }, 0.05, 2],
    [{ key: 'a', type: 'float', step: 0.1 }, 0.1, 1],
    [{ key: 'a', type: 'float' }, 0.01, 2],
    [{ key: 'a', type: 'float', step: 1 }, 1, 2],
    [{ key: 'a', type: 'int' }, 1, 0],
    [{ key: 'a', type: 'int', step: 5 }, 5, 0],
  ])('%j steps by %s with %s decimals', (field, step, decimals) => {
    expect(stepOf(field)).toBe(step);
    expect(decimalsOf(field)).toBe(decimals);
  });
});
