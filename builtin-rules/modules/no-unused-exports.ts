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
import { dirname, join, resolveImport } from 'ostrivel/paths'

/**
 * `resolveImport` over the run's files for facts that come file by file: `numberOf` maps each of
 * the run's paths to its number, and the function given back gives the number of the file that a
 * specifier written in a file names, or -1. What a specifier names depends only on the path it
 * joins to, so each joined path is resolved once; and while one directory's files last, each
 * specifier is joined once (a file imports several names of one module, and its neighbours import
 * the same modules).
 */
function resolverOver(numberOf) {
  const byPath = new Map()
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
    let target = known.get(specifier)
    if (target !== undefined) return target
    target = -1
    if (specifier.charCodeAt(0) === 46) {
      const path = join(directory, specifier)
      target = byPath.get(path)
      if (target === undefined) {
        const found = resolveImport(file, specifier, numberOf)
        target = found === undefined ? -1 : numberOf.get(found)
        byPath.set(path, target)
      }
    }
    known.set(specifier, target)
    return target
  }
}

// The run's paths, numbered in their order; a repeated path keeps its first number.
function numbered(files) {
  const numberOf = new Map()
  for (let n = 0; n < files.length; n++) if (!numberOf.has(files[n])) numberOf.set(files[n], n)
  return numberOf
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
      // Targets are the run's file numbers: a file taken whole is a flag, and the names used of
      // a file are a Set of its own, so no key is built per fact. One resolver serves both kinds
      // of import: a path joined for a wildcard is looked up once for the imports too.
      const files = ctx.files
      const numberOf = numbered(files)
      const resolve = resolverOver(numberOf)
      const consumedWhole = new Uint8Array(files.length)
      // Each kind's facts are let go once read, before the next kind's are made: only what they
      // decide is kept.
      const takeWhole = (wildcards) => {
        for (let i = 0; i < wildcards.length; i++) {
          const fact = wildcards[i]
          const target = resolve(fact.file, fact.from)
          if (target >= 0) consumedWhole[target] = 1
        }
      }
      takeWhole(ctx.facts('wildcard'))
      const used = []
      for (let n = 0; n < files.length; n++) used.push(undefined)
      const takeNames = (imports) => {
        for (let i = 0; i < imports.length; i++) {
          const fact = imports[i]
          const target = resolve(fact.file, fact.from)
          if (target < 0) continue
          let names = used[target]
          if (names === undefined) used[target] = names = new Set()
          names.add(fact.symbol)
        }
      }
      takeNames(ctx.facts('import'))
      // Export facts come file by file: whether a file is skipped whole, and the names used of
      // it, are decided once per file.
      let file
      let skipped = false
      let usedNames
      const exports = ctx.facts('export')
      for (let i = 0; i < exports.length; i++) {
        const fact = exports[i]
        if (fact.file !== file) {
          file = fact.file
          const n = numberOf.get(file)
          skipped = entryPoints.has(file) || (n !== undefined && consumedWhole[n] === 1)
          usedNames = n === undefined ? undefined : used[n]
        }
        if (skipped) continue
        if (usedNames !== undefined && usedNames.has(fact.symbol)) continue
        // The fact holds the export's file, line and column, all that `ctx.report` reads of a
        // location: no object is made per report.
        ctx.report(fact, "'" + fact.symbol + "' is exported but nothing imports it")
      }
    },
  })
}
