// ESLint for the package's JavaScript: the recommended rules, which catch
// real faults (undefined names, unreachable code, assignments in conditions,
// duplicate keys), and nothing about layout. CommonJS in .js, ES modules in
// .mjs, Node's globals everywhere.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/', 'build/', 'prebuilds/', 'out/'] },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.cjs'],
    languageOptions: { sourceType: 'commonjs', globals: globals.node },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: globals.node },
  },
  {
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // An unused name is dead code or a typo. Kept on purpose: the names a
      // rest pattern leaves out (`const { LD_PRELOAD, ...plainEnv } = env`)
      // and a parameter with a leading underscore.
      'no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true },
      ],
    },
  },
];
