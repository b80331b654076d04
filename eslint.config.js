import js from '@eslint/js';
import globals from 'globals';

export default [
  js.configs.recommended,
  {
    files: ['web/**/*.js', 'tests/host/page/**/*.js'],
    languageOptions: { globals: globals.browser },
  },
  {
    // The browser tests inject it into the page.
    files: ['tests/browser/host-double.js'],
    languageOptions: { globals: globals.browser },
  },
  {
    // The host injects these into the page as plain scripts; the size and
    // depth checks are functions that the guard's caller passes in by name.
    files: ['src/host/*.js'],
    languageOptions: { sourceType: 'script', globals: globals.browser },
    rules: { 'no-unused-vars': ['error', { varsIgnorePattern: '^(fitsCallLimit|nestsWithin)$' }] },
  },
  {
    files: ['**/*.mjs', 'eslint.config.js'],
    languageOptions: { globals: globals.node },
  },
  {
    // Functions handed to page.evaluate run in the page.
    files: ['tests/browser/**/*.mjs', 'scripts/screenshot-page.mjs'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
];
