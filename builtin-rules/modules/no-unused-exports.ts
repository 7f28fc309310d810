/**
 * ostrivel/no-unused-exports: exported names that no module of the project imports.
 *
 * Dead exported code is worse than dead private code: it is part of a module's surface, so a
 * reader must assume something depends on it, and an agent will readily wire new code to it.
 * Nothing in the exporting file shows the problem, so this is a cross-file rule: `check` records
 * exports, imports and whole-module imports as facts, and `reduce` matches them across all files.
 *
 * Matching is by resolved module and symbol, never by name alone: letting any imported `parse`
 * cover every exported `parse` would silence the rule on every code base with common names.
 * `entryPoints` lists files that export for something outside the corpus (an executable, a
 * package's main module); without it every public interface of a library would be reported.
 */
import { defineRule } from 'ostrivel'
import { dirname, resolveImport } from 'ostrivel/paths'

// Separates path and symbol in a usage key; a path may contain spaces, U+0000 it cannot.
const KEY_SEPARATOR = '\u0000'

/**
 * `resolveImport` over the run's files for facts that come file by file: a file's directory and
 * a specifier decide the result, so each pair is resolved once while that directory's files last
 * (a file imports several names of one module, and its neighbours import the same modules).
 */
function importResolver(files) {
  let lastFile
  let directory
  let known = new Map()
  return (file, specifier) => {
    if (file !== lastFile) {
      lastFile = file
      const next = dirname(file)
      if (next !== directory) {
        directory = next
        known = new Map()
      }
    }
    const hit = known.get(specifier)
    if (hit !== undefined) return hit === null ? undefined : hit
    const target = resolveImport(file, specifier, files)
    known.set(specifier, target === undefined ? null : target)
    return target
  }
}

function specifierOf(ctx, source) {
  return ctx.text(source).slice(1, -1)
}

export default function noUnusedExports(options) {
  const entryPoints = new Set(
    options && options.entryPoints !== undefined ? options.entryPoints : [],
  )
  return defineRule({
    id: 'ostrivel/no-unused-exports',
    severity: 'error',
    card: {
      message: 'unused export',
      remediation: 'stop exporting it, or delete it — an export nobody imports is surface with no users',
      examples: {
        bad: 'export function helper() {}',
        good: 'function helper() {}',
      },
    },
    // The whole corpus feeds one reduce call, so the default per-call budget is the wrong shape.
    timeout: 5000,
    // The import patterns capture the imported name, not the local alias (`import { x as y }`
    // consumes `x`), and put the clause before the source, as the grammar orders the children.
    query: `
      (export_statement declaration: (function_declaration name: (identifier) @name)) @stmt
      (export_statement declaration: (class_declaration name: (type_identifier) @name)) @stmt
      (export_statement declaration: (lexical_declaration (variable_declarator name: (identifier) @name))) @stmt
      (export_statement (export_clause (export_specifier !alias name: (identifier) @name))) @stmt
      (export_statement (export_clause (export_specifier alias: (identifier) @name))) @stmt
      (import_statement (import_clause (named_imports (import_specifier name: (identifier) @imported))) source: (string) @source)
      (import_statement (import_clause (namespace_import)) source: (string) @source) @wildcard
      (export_statement source: (string) @source) @wildcard
    `,
    check(ctx, m) {
      // A namespace import or an export-from takes the whole module without naming what it uses:
      // covering everything in the target is the only sound reading.
      if (m.wildcard !== undefined) {
        ctx.emitFact({ kind: 'wildcard', from: specifierOf(ctx, m.source) })
        return
      }
      if (m.imported !== undefined) {
        ctx.emitFact({ kind: 'import', symbol: ctx.text(m.imported), from: specifierOf(ctx, m.source) })
        return
      }
      ctx.emitFact({
        kind: 'export',
        symbol: ctx.text(m.name),
        line: ctx.line(m.stmt),
        column: ctx.column(m.stmt),
      })
    },
    reduce(ctx) {
      const files = new Set(ctx.files)
      const consumedWhole = new Set()
      let resolve = importResolver(files)
      for (const fact of ctx.facts('wildcard')) {
        const target = resolve(fact.file, fact.from)
        if (target !== undefined) consumedWhole.add(target)
      }
      const used = new Set()
      resolve = importResolver(files)
      for (const fact of ctx.facts('import')) {
        const target = resolve(fact.file, fact.from)
        if (target !== undefined) used.add(target + KEY_SEPARATOR + fact.symbol)
      }
      // Export facts come file by file: whether a file is skipped whole, and its key prefix, are
      // decided once per file.
      let file
      let skipped = false
      let prefix = ''
      for (const fact of ctx.facts('export')) {
        if (fact.file !== file) {
          file = fact.file
          skipped = entryPoints.has(file) || consumedWhole.has(file)
          prefix = file + KEY_SEPARATOR
        }
        if (skipped) continue
        if (used.has(prefix + fact.symbol)) continue
        ctx.report(
          { file: fact.file, line: fact.line, column: fact.column },
          "'" + fact.symbol + "' is exported but nothing imports it",
        )
      }
    },
  })
}
