/**
 * ostrivel/no-restricted-imports: forbid importing given modules, optionally only from given paths.
 *
 * This is the general architectural rule: the UI layer must not reach into the database client,
 * nothing outside the payments package may import the payment provider's SDK. Such conventions
 * cannot be inferred from the code, so the project states them as restrictions:
 *
 *   noRestrictedImports({ restrictions: [
 *     { module: 'stripe', from: ['!packages/payments/**'], reason: 'payments own the SDK' },
 *     { module: 'lodash/*', reason: 'import lodash as a whole or not at all' },
 *   ] })
 *
 * Specifiers are matched as written, not resolved: a restriction is written against what an
 * author types, and resolving first would stop 'lodash/*' from matching 'lodash/merge'.
 */
import { defineRule } from 'ostrivel'

/**
 * A glob match in which "*" stands for any run of characters, "/" included; nothing else is
 * special. Rules run without package resolution, and the need is only patterns such as 'lodash/*'
 * and 'packages/payments/**', not a full glob dialect.
 */
function matches(pattern, text) {
  if (pattern === text) return true
  const parts = pattern.split('*')
  if (parts.length === 1) return false
  if (!text.startsWith(parts[0])) return false
  let rest = text.slice(parts[0].length)
  for (let i = 1; i < parts.length; i++) {
    const part = parts[i]
    if (part === '') continue
    if (i === parts.length - 1) return rest.endsWith(part)
    const at = rest.indexOf(part)
    if (at < 0) return false
    rest = rest.slice(at + part.length)
  }
  return true
}

/**
 * Whether a restriction's `from` list applies to a file. Entries starting with "!" carve files
 * out, so one restriction can say "nowhere but the payments package" without listing every other
 * directory.
 */
function appliesTo(from, file) {
  if (from === undefined) return true
  if (!Array.isArray(from)) {
    throw new TypeError('ostrivel/no-restricted-imports: `from` must be a list of path patterns')
  }
  const carveOuts = []
  const inclusions = []
  for (const entry of from) {
    if (typeof entry !== 'string') {
      throw new TypeError('ostrivel/no-restricted-imports: every `from` entry must be a text')
    }
    if (entry.startsWith('!')) carveOuts.push(entry.slice(1))
    else inclusions.push(entry)
  }
  if (carveOuts.some((pattern) => matches(pattern, file))) return false
  if (inclusions.length === 0) return true
  return inclusions.some((pattern) => matches(pattern, file))
}

export default function noRestrictedImports(options) {
  const restrictions =
    options && options.restrictions !== undefined ? options.restrictions : []
  return defineRule({
    id: 'ostrivel/no-restricted-imports',
    severity: 'error',
    card: {
      message: 'restricted import',
      remediation: 'import something permitted here, or move this code where it is allowed',
      examples: {
        bad: "import Stripe from 'stripe'",
        good: "import { charge } from '@app/payments'",
      },
    },
    query: '(import_statement source: (string) @source) @stmt',
    check(ctx, m) {
      if (!Array.isArray(restrictions)) {
        throw new TypeError('ostrivel/no-restricted-imports: `restrictions` must be a list')
      }
      const specifier = ctx.text(m.source).slice(1, -1)
      const file = ctx.filePath
      for (const restriction of restrictions) {
        const pattern = restriction != null ? restriction.module : undefined
        if (typeof pattern !== 'string') {
          throw new TypeError('ostrivel/no-restricted-imports: every restriction needs a `module` text')
        }
        if (!matches(pattern, specifier)) continue
        if (!appliesTo(restriction.from, file)) continue
        const reason = restriction.reason ? String(restriction.reason) : 'this import is not allowed here'
        // One violation per import statement: the first restriction that applies speaks for it.
        ctx.report(m.stmt, "importing '" + specifier + "' is restricted — " + reason)
        return
      }
    },
  })
}
