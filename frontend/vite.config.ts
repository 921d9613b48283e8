import { defineConfig } from 'vitest/config';
import { pageSettings } from './scripts/settings.mjs';

// File names under /assets/ end in a hyphen and eight letters or digits;
// the two display fonts keep a short name of their weight.
function assetName(info: { names?: string[] }): string {
  const name = info.names?.[0] ?? '';
  const font = /^chakra-petch-latin-(\d{3})-normal\.woff2$/.exec(name);
  if (font) return `assets/chakra-petch-${font[1]}-[hash:8][extname]`;
  // The one style sheet carries the entry's name, like the script.
  if (name.endsWith('.css')) return 'assets/index-[hash:8][extname]';
  return 'assets/[name]-[hash:8][extname]';
}

export default defineConfig({
  define: {
    __TOLV_SETTINGS__: JSON.stringify(pageSettings()),
    __TOLV_DEMO__: JSON.stringify(process.env.TOLV_PROFILE === 'demo'),
  },
  publicDir: false,
  // Preact's JSX runtime for every file, tests included.
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rolldownOptions: {
      output: {
        hashCharacters: 'base36',
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: assetName,
        codeSplitting: false,
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup.ts'],
    restoreMocks: true,
    // Some tests run CMake or the page build; on a loaded machine (CTest runs
    // the native suites beside this one) they need more than the default 5 s.
    testTimeout: 60000,
    hookTimeout: 120000,
  },
});
