/**
 * ostrivel/no-default-export: named exports only.
 *
 * A default export has no canonical name: every importer picks its own, so one symbol goes by
 * several identifiers across a code base, and neither a text search nor a rename finds them all.
 * The cost is invisible in any single file, which is why it is a rule.
 *
 * The gate is the bare word "default", not "export default": `export { x as default }` is a
 * default export in which those two words never stand next to each other.
 */
import { defineRule } from 'ostrivel'

export default defineRule({
  id: 'ostrivel/no-default-export',
  severity: 'error',
  card: {
    message: 'default export',
    remediation: 'use a named export, so the symbol has one name every importer must use',
    examples: {
      bad: 'export default function parse() {}',
      good: 'export function parse() {}',
    },
  },
  gates: { fileContains: ['default'] },
  // `default` is a keyword in the first form and an ordinary name in the specifier forms, where
  // the exported name decides: `export { default as parse }` takes a default in and is allowed.
  query: `
    (export_statement "default") @stmt
    (export_specifier alias: (_) @exported)
    (export_specifier !alias name: (_) @exported)
  `,
  check(ctx, m) {
    if (m.stmt !== undefined) {
      ctx.report(m.stmt)
      return
    }
    if (ctx.text(m.exported) === 'default') ctx.report(m.exported)
  },
})
