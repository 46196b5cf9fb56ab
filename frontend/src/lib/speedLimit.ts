// The download speed limits the page offers. The controller takes any whole number of bytes per
// second (0: no limit); the page offers a few steps, and the limit in force among them when it
// is another (a settings file written by hand, a later launcher's choice).

const KIB = 1024;
const MIB = 1048576;

export const LIMIT_STEPS: readonly number[] = [0, 512 * KIB, 1 * MIB, 2 * MIB, 5 * MIB, 10 * MIB, 20 * MIB, 50 * MIB];

/** The limit a snapshot carries: a whole number of bytes per second, 0 when none or malformed. */
export function limitOf(value: unknown): number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0 ? value : 0;
}

/** The steps to choose from, the limit in force among them, in rising order with "none" first. */
export function limitChoices(current: number): number[] {
  const steps = [...LIMIT_STEPS];
  if (!steps.includes(current)) steps.push(current);
  return steps.sort((a, b) => a - b);
}
