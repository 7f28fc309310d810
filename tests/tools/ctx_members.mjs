// The members of the check and reduce contexts, as the program sets them and as
// types/ostrivel/index.d.ts declares them, must be the same names: a member added on one side
// only fails here. The program's side is read inside real handlers (every own property of `ctx`,
// the non-enumerable `today` included); the declared side is the interface as tsc sees it.
// Usage: node ctx_members.mjs OSTRIVEL_BINARY [DECLARATIONS]  (index.d.ts of types/ by default)
import { spawnSync } from 'node:child_process'
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const ts = createRequire(import.meta.url)(join(here, 'node_modules', 'typescript'))
const [binary, declarations = join(here, '..', '..', 'types', 'ostrivel', 'index.d.ts')] =
  process.argv.slice(2)
if (!binary) {
  console.error('usage: node ctx_members.mjs OSTRIVEL_BINARY [DECLARATIONS]')
  process.exit(2)
}

function declaredMembers() {
  const program = ts.createProgram([declarations], {
    noEmit: true,
    strict: true,
    target: ts.ScriptTarget.ES2022,
    lib: ['lib.es2022.d.ts'],
    types: [],
  })
  const problems = ts.getPreEmitDiagnostics(program)
  if (problems.length > 0) {
    throw new Error(ts.formatDiagnostics(problems, {
      getCanonicalFileName: (f) => f,
      getCurrentDirectory: () => process.cwd(),
      getNewLine: () => '\n',
    }))
  }
  const checker = program.getTypeChecker()
  const module = checker.getAmbientModules().find((m) => m.name === '"ostrivel"')
  if (!module) throw new Error(`${declarations} declares no module 'ostrivel'`)
  const members = (name) => {
    const symbol = checker.getExportsOfModule(module).find((e) => e.name === name)
    if (!symbol) throw new Error(`module 'ostrivel' exports no ${name}`)
    return checker.getPropertiesOfType(checker.getDeclaredTypeOfSymbol(symbol)).map((p) => p.name)
  }
  return { check: members('CheckContext'), reduce: members('ReduceContext') }
}

function programMembers() {
  const project = mkdtempSync(join(tmpdir(), 'ostrivel-ctx-members-'))
  try {
    mkdirSync(join(project, 'src'))
    writeFileSync(join(project, 'src', 'a.ts'), 'export const a = 1\n')
    writeFileSync(join(project, 'ostrivel.config.js'), `
import { defineConfig, defineRule } from 'ostrivel'
const names = (ctx) => JSON.stringify(Object.getOwnPropertyNames(ctx))
export default defineConfig({
  include: ['src/**'],
  rules: [defineRule({
    id: 'local/ctx-members',
    severity: 'warn',
    card: { message: 'members', remediation: 'none', examples: { bad: 'a', good: 'b' } },
    query: '(program) @program',
    check(ctx, m) {
      ctx.report(m.program, 'check ' + names(ctx))
    },
    reduce(ctx) {
      ctx.report({ file: 'src/a.ts', line: 1, column: 1 }, 'reduce ' + names(ctx))
    },
  })],
})
`)
    const run = spawnSync(binary, ['check', project, '--no-cache', '--format', 'json'],
      { encoding: 'utf8' })
    if (run.status !== 0) throw new Error(`ostrivel check failed (${run.status}):\n${run.stdout}${run.stderr}`)
    const found = {}
    for (const v of JSON.parse(run.stdout).violations) {
      const space = v.message.indexOf(' ')
      found[v.message.slice(0, space)] = JSON.parse(v.message.slice(space + 1))
    }
    if (!found.check || !found.reduce) throw new Error(`a handler did not report:\n${run.stdout}`)
    return found
  } finally {
    rmSync(project, { recursive: true, force: true })
  }
}

const declared = declaredMembers()
const set = programMembers()
let failed = false
for (const phase of ['check', 'reduce']) {
  const onlySet = set[phase].filter((n) => !declared[phase].includes(n))
  const onlyDeclared = declared[phase].filter((n) => !set[phase].includes(n))
  if (onlySet.length > 0 || onlyDeclared.length > 0) {
    failed = true
    console.log(`${phase} ctx: set by the program but not declared: ${onlySet.join(', ') || '-'}; ` +
      `declared but not set: ${onlyDeclared.join(', ') || '-'}`)
  } else {
    console.log(`${phase} ctx: ${set[phase].length} members, the same on both sides`)
  }
}
process.exit(failed ? 1 : 0)
