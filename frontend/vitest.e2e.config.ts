import { defineConfig } from 'vitest/config';

// Browser tests drive a real Chromium against the built page; they run one file
// at a time so two browsers never compete for the machine's two cores.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    fileParallelism: false,
    testTimeout: 30_000,
    hookTimeout: 60_000,
    teardownTimeout: 10_000,
  },
});
