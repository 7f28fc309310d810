// The four JS-family built-ins as ESLint with eslint-plugin-import-x would check them.
import tsParser from '@typescript-eslint/parser'
import importX, { createNodeResolver } from 'eslint-plugin-import-x'

const depth = Number(process.env.BENCH_CYCLE_DEPTH || 3)
export default [
  {
    files: ['src/**/*.ts'],
    languageOptions: { parser: tsParser, ecmaVersion: 'latest', sourceType: 'module' },
    plugins: { 'import-x': importX },
    settings: {
      'import-x/resolver-next': [
        createNodeResolver({ extensions: ['.ts', '.d.ts', '.js'], extensionAlias: { '.js': ['.ts', '.d.ts', '.js'] } }),
      ],
    },
    rules: {
      'import-x/no-default-export': 'error',
      'import-x/no-cycle': ['error', { maxDepth: depth }],
      'import-x/no-unused-modules': ['error', { unusedExports: true, ignoreExports: ['src/index.ts'] }],
    },
  },
  {
    files: ['src/index.ts'],
    rules: { 'no-restricted-imports': ['error', { patterns: ['./internal/*'] }] },
  },
]
