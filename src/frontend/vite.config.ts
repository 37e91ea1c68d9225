import { loadEnv } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The unit tests' fake transport refuses commands and argument keys the backend does not have; the
// build writes them to command-keys.json in its folder (KANVO_COMMAND_KEYS names another file).
const commandKeys =
  loadEnv('test', '.', 'KANVO_').KANVO_COMMAND_KEYS ||
  new URL('../../build/frontend/command-keys.json', import.meta.url).pathname;

// The shell serves the build from its own scheme, so every URL is absolute from "/".
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  server: { port: 1420, strictPort: true },
  test: {
    alias: { 'virtual:kanvo-command-keys': commandKeys },
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
