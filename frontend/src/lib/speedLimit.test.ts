import { describe, expect, it } from 'vitest';
import { LIMIT_STEPS, limitChoices, limitOf } from './speedLimit';

const MiB = 1048576;

describe('limitOf', () => {
  it.each([
    [undefined, 0],
    [null, 0],
    ['2097152', 0],
    [-1, 0],
    [1.5, 0],
    [Number.NaN, 0],
    [2 ** 60, 0],
    [0, 0],
    [2 * MiB, 2 * MiB],
  ])('%j reads %j', (value, limit) => {
    expect(limitOf(value)).toBe(limit);
  });
});

describe('limitChoices', () => {
  it('offers the steps, none first', () => {
    expect(limitChoices(0)).toEqual(LIMIT_STEPS);
    expect(limitChoices(5 * MiB)).toEqual(LIMIT_STEPS);
  });
  it('puts a limit in force that is no step in its place among them', () => {
    const choices = limitChoices(3 * MiB);
    expect(choices).toHaveLength(LIMIT_STEPS.length + 1);
    expect(choices.indexOf(3 * MiB)).toBe(choices.indexOf(2 * MiB) + 1);
  });
});
