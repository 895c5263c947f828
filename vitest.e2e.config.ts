import { defineConfig } from 'vitest/config';

// End-to-end suites start the real program; they share one display and one
// D-Bus session, so they run one file at a time.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    fileParallelism: false,
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
