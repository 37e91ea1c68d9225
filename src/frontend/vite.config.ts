import { loadEnv } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import packageJson from './package.json';

// The build receives the service origin (and whether it is a test build) from the CMake step. A
// production bundle without an origin could never reach the service, so the build refuses it; the
// Vitest tables run without one and inject their own base URLs.
function buildSettings(command: 'build' | 'serve', mode: string) {
  const env = loadEnv(mode, '.', 'KANVO_');
  const origin = env.KANVO_SERVICE_ORIGIN ?? '';
  if (command === 'build' && !/^https?:\/\/[A-Za-z0-9.-]+(:[0-9]+)?$/.test(origin)) {
    throw new Error('KANVO_SERVICE_ORIGIN must be set to scheme://host[:port] for a front-end build');
  }
  return {
    __KANVO_SERVICE_ORIGIN__: JSON.stringify(origin),
    __KANVO_TEST_BUILD__: JSON.stringify(env.KANVO_TEST_BUILD === '1'),
    __KANVO_APP_VERSION__: JSON.stringify(packageJson.version),
  };
}

// The unit tests' fake transport refuses commands and argument keys the backend does not have; the
// build writes them to command-keys.json in its folder (KANVO_COMMAND_KEYS names another file).
const commandKeys =
  loadEnv('test', '.', 'KANVO_').KANVO_COMMAND_KEYS ||
  new URL('../../build/frontend/command-keys.json', import.meta.url).pathname;

// The shell serves the build from its own scheme, so every URL is absolute from "/".
export default defineConfig(({ command, mode }) => ({
  plugins: [react()],
  base: '/',
  define: buildSettings(command, mode),
  build: {
    target: 'es2022',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  server: { port: 1420, strictPort: true },
  test: {
    alias: { 'virtual:kanvo-command-keys': commandKeys },
    // A jsdom environment costs a worker about half a second per file, more than most files' own
    // tests: files that draw nothing say `// @vitest-environment node` in their first line. Node 18
    // has no global File, so the files that build one stay here.
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    // A guard against hangs, not a speed check: a loaded 2-core machine can take seconds to render
    // a jsdom test that takes milliseconds here.
    testTimeout: 30000,
  },
}));
