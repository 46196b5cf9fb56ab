import { describe, expect, it } from 'vitest';
import { formatBytes, formatDuration, formatSpeed, percentOf } from './format';

const MiB = 1048576;

describe('formatBytes', () => {
  it.each([
    [0, '0 MB'],
    [-5, '0 MB'],
    [NaN, '0 MB'],
    [Infinity, '0 MB'],
    [500, '1 KB'],
    [1, '1 KB'],
    [1536, '2 KB'],
    [1023 * 1024, '1023 KB'],
    [MiB, '1.0 MB'],
    [1.25 * MiB, '1.3 MB'],
    [99.94 * MiB, '99.9 MB'],
    [100 * MiB, '100 MB'],
    [100.5 * MiB, '101 MB'],
    [1023.9 * MiB, '1024 MB'],
    [1024 * MiB, '1.00 GB'],
    [1.125 * 1024 * MiB, '1.13 GB'],
    [2.25 * MiB, '2.3 MB'],
    [2.5 * 1024 * MiB, '2.50 GB'],
  ])('%s bytes read %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it('treats a missing count as nothing', () => {
    expect(formatBytes(undefined)).toBe('0 MB');
  });
});

describe('formatSpeed', () => {
  it.each([
    [0, '—'],
    [-1, '—'],
    [NaN, '—'],
    [2 * MiB, '2.0 MB'],
  ])('%s B/s reads %s', (n, text) => {
    expect(formatSpeed(n)).toBe(text);
  });
});

describe('formatDuration', () => {
  it.each([
    ['en', 0, ''],
    ['en', -3, ''],
    ['en', NaN, ''],
    ['en', 0.4, '1 second'],
    ['en', 1.5, '2 seconds'],
    ['en', 59.6, '60 seconds'],
    ['en', 60, '1 minute'],
    ['en', 89, '1 minute'],
    ['en', 90, '2 minutes'],
    ['en', 3599, '60 minutes'],
    ['en', 3600, '1 hour'],
    ['en', 5400, '2 hours'],
    ['th', 5400, '2 ชั่วโมง'],
    ['th', 30, '30 วินาที'],
  ])('%s %s s reads %j', (lang, seconds, text) => {
    expect(formatDuration(lang, seconds)).toBe(text);
  });
});

describe('percentOf', () => {
  it.each([
    [5, 0, 0],
    [5, -1, 0],
    [5, undefined, 0],
    [150, 100, 100],
    [-5, 100, 0],
    [1, 3, 100 / 3],
    [50, 200, 25],
    [NaN, 100, 0],
  ])('%s of %s is %s', (done, total, pct) => {
    expect(percentOf(done, total)).toBeCloseTo(pct, 10);
  });
});
