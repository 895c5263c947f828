import { defineConfig } from 'vite';

// The core's parse script (ui/scan/core/entry.ts): one self-contained script
// with the single global `threadkeepIndex`, embedded in the executable beside
// the page and run by the core's script engine.
export default defineConfig({
  publicDir: false,
  build: {
    outDir: process.env.TK_CORE_SCRIPT_OUT ?? 'build/core-script',
    emptyOutDir: true,
    target: 'es2022',
    minify: false,
    sourcemap: false,
    lib: {
      entry: 'ui/scan/core/entry.ts',
      name: 'threadkeepIndex',
      formats: ['iife'],
      fileName: () => 'parse.js',
    },
  },
});
