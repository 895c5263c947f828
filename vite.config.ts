import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The page is served by the native shell from its own scheme, so every asset
// path is root-relative and names carry no hashes (the bundle is embedded in
// the executable; caching by name is not a concern).
export default defineConfig({
  root: 'ui',
  publicDir: '../public',
  base: '/',
  plugins: [react()],
  build: {
    outDir: process.env.TK_PAGE_OUT ?? '../build/page',
    emptyOutDir: true,
    target: 'es2022',
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name].js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  worker: {
    format: 'es',
    rollupOptions: {
      output: { entryFileNames: 'assets/[name].js', chunkFileNames: 'assets/[name].js' },
    },
  },
});
