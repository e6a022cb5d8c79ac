// The diagram page's script runs in the browser alone, as a classic script with nothing
// but the page's own elements: globals beyond the browser's few are mistakes.
const js = require('@eslint/js');

module.exports = [
  js.configs.recommended,
  {
    files: ['page.js'],
    languageOptions: {
      ecmaVersion: 2020,
      sourceType: 'script',
      globals: { document: 'readonly', window: 'readonly', location: 'readonly', requestAnimationFrame: 'readonly' },
    },
    rules: {
      eqeqeq: 'error',
      'no-var': 'error',
      'prefer-const': 'error',
      'no-shadow': 'off',
      strict: ['error', 'function'],
    },
  },
];
