/**
 * ostrivel/no-circular-imports: import cycles between the project's modules.
 *
 * A cycle hides well: everything compiles, the bundler copes, and then one module observes a
 * half-initialised binding of another and fails far from the cause, often only under one import
 * order. No single file contains a cycle, so this is a cross-file rule: `check` records every
 * import and re-export as an edge fact, and `reduce` builds the import graph and searches it.
 *
 * Every simple cycle of at most `maxDepth` files (default 24) is reported once, at the import
 * that closes it. Longer cycles are harder to act on, and an unbounded search on a pathological
 * graph is the one way this rule could become the slowest part of a run.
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

/**
 * The import graph as integer adjacency arrays over the importing files, numbered in sorted name
 * order (so comparing ids compares names), each file's edges in fact order (file order, then
 * emission order). Imports that resolve to nothing (packages, files outside the run) or to the
 * importing file itself are no edges. Two edges that cannot change what the search reports are
 * left out: an edge to a file with no edges of its own (nothing lies beyond it), and a repeated
 * edge between the same two files (its subtree repeats the first one's, whose cycles are seen).
 *
 * A large corpus has hundreds of thousands of edges, so none of them becomes an object: every
 * file an edge names gets a number once, and the edges are columns of typed arrays.
 */
function buildGraph(ctx) {
  // The run's files, numbered in their order: a resolved import is a number. An importing file
  // outside them is numbered after them, apart.
  const nameOf = ctx.files.slice()
  const numberOf = numbered(nameOf)
  const resolve = resolverOver(numberOf)
  const outside = new Map()
  const number = (name) => {
    let n = numberOf.get(name)
    if (n === undefined) n = outside.get(name)
    if (n === undefined) {
      n = nameOf.length
      outside.set(name, n)
      nameOf.push(name)
    }
    return n
  }
  // Facts come file by file: the importing file is numbered once per run of its facts. The
  // edges are columns of typed arrays, as long as there are facts (each is at most one edge).
  const facts = ctx.facts('edge')
  const from = new Int32Array(facts.length)
  const to = new Int32Array(facts.length)
  const edgeLine = new Float64Array(facts.length)
  const edgeColumn = new Float64Array(facts.length)
  let size = 0
  let file
  let self
  let source = -1
  for (let i = 0; i < facts.length; i++) {
    const fact = facts[i]
    if (fact.file !== file) {
      file = fact.file
      self = numberOf.get(file)
      source = -1
    }
    const target = resolve(file, fact.to)
    // Imports of nothing in the run, and of the importing file itself, are no edges.
    if (target < 0 || target === self) continue
    if (source < 0) source = number(file)
    from[size] = source
    to[size] = target
    edgeLine[size] = fact.line
    edgeColumn[size] = fact.column
    size++
  }

  const imports = new Uint8Array(nameOf.length)
  for (let i = 0; i < size; i++) imports[from[i]] = 1
  const names = []
  for (let n = 0; n < nameOf.length; n++) if (imports[n] === 1) names.push(nameOf[n])
  // The run's files usually come sorted already, and checking that is much cheaper than sorting.
  let sorted = true
  for (let id = 1; id < names.length && sorted; id++) sorted = names[id - 1] < names[id]
  if (!sorted) names.sort()
  const count = names.length
  const idOf = new Int32Array(nameOf.length).fill(-1)
  for (let id = 0; id < count; id++) idOf[number(names[id])] = id

  // The edges grouped by importing file, each group in fact order (a counting sort).
  const first = new Int32Array(count + 1)
  for (let i = 0; i < size; i++) first[idOf[from[i]] + 1]++
  for (let id = 0; id < count; id++) first[id + 1] += first[id]
  const next = first.slice(0, count)
  const order = new Int32Array(size)
  for (let i = 0; i < size; i++) order[next[idOf[from[i]]]++] = i

  const start = new Int32Array(count + 1)
  const target = new Int32Array(size)
  const line = new Float64Array(size)
  const column = new Float64Array(size)
  const lastSource = new Int32Array(count).fill(-1)
  let kept = 0
  for (let id = 0; id < count; id++) {
    start[id] = kept
    for (let k = first[id]; k < first[id + 1]; k++) {
      const i = order[k]
      const t = idOf[to[i]]
      if (t < 0 || lastSource[t] === id) continue
      lastSource[t] = id
      target[kept] = t
      line[kept] = edgeLine[i]
      column[kept] = edgeColumn[i]
      kept++
    }
  }
  start[count] = kept
  return {
    names,
    count,
    start,
    target: target.slice(0, kept),
    line: line.slice(0, kept),
    column: column.slice(0, kept),
  }
}

/**
 * Strongly connected components (Tarjan's algorithm, iterative). Returns each file's component
 * and whether that component can reach a cycle (holds one, or leads to one that does): a search
 * through a file that cannot reach a cycle never closes one.
 */
function components(g) {
  const { count, start, target } = g
  const index = new Int32Array(count).fill(-1)
  const low = new Int32Array(count)
  const onStack = new Uint8Array(count)
  const component = new Int32Array(count).fill(-1)
  const stack = new Int32Array(count)
  const frameNode = new Int32Array(count)
  const frameEdge = new Int32Array(count)
  const order = new Int32Array(count)
  const componentStart = [0]
  let stackSize = 0
  let counter = 0
  let emitted = 0
  for (let root = 0; root < count; root++) {
    if (index[root] >= 0) continue
    let depth = 0
    frameNode[0] = root
    frameEdge[0] = start[root]
    index[root] = low[root] = counter++
    stack[stackSize++] = root
    onStack[root] = 1
    while (depth >= 0) {
      const v = frameNode[depth]
      const e = frameEdge[depth]
      if (e < start[v + 1]) {
        frameEdge[depth] = e + 1
        const w = target[e]
        if (index[w] < 0) {
          index[w] = low[w] = counter++
          stack[stackSize++] = w
          onStack[w] = 1
          depth++
          frameNode[depth] = w
          frameEdge[depth] = start[w]
        } else if (onStack[w] && index[w] < low[v]) {
          low[v] = index[w]
        }
        continue
      }
      if (low[v] === index[v]) {
        const id = componentStart.length - 1
        let w
        do {
          w = stack[--stackSize]
          onStack[w] = 0
          component[w] = id
          order[emitted++] = w
        } while (w !== v)
        componentStart.push(emitted)
      }
      depth--
      if (depth >= 0 && low[v] < low[frameNode[depth]]) low[frameNode[depth]] = low[v]
    }
  }
  // Tarjan emits a component only after every component it leads to, so one pass decides.
  const componentCount = componentStart.length - 1
  const reachesCycle = new Uint8Array(componentCount)
  for (let c = 0; c < componentCount; c++) {
    if (componentStart[c + 1] - componentStart[c] > 1) {
      reachesCycle[c] = 1
      continue
    }
    const v = order[componentStart[c]]
    for (let e = start[v]; e < start[v + 1]; e++) {
      if (reachesCycle[component[target[e]]]) {
        reachesCycle[c] = 1
        break
      }
    }
  }
  return { component, reachesCycle }
}

/**
 * The distinct cycles met so far, kept compact because a dense graph has millions of them: each
 * identity (the rotation that starts at its smallest file id) is stored once in one integer pool
 * behind an open-addressing hash table, and each found cycle is three integers.
 */
class CycleStore {
  constructor() {
    this.pool = new Int32Array(1024)
    this.poolSize = 0
    this.table = new Int32Array(1024)
    this.tableCount = 0
    this.found = [] // per found cycle: closing edge, identity offset, position entered from
  }

  static hash(ids, offset, size) {
    let hash = size
    for (let k = 0; k < size; k++) hash = Math.imul(hash ^ ids[offset + k], 0x9e3779b1) ^ (hash >>> 15)
    return hash >>> 0
  }

  // The table slot that holds this identity, or the empty slot where it belongs.
  slotOf(ids, offset, size) {
    const mask = this.table.length - 1
    for (let slot = CycleStore.hash(ids, offset, size) & mask; ; slot = (slot + 1) & mask) {
      const stored = this.table[slot] - 1
      if (stored < 0) return slot
      if (this.pool[stored] !== size) continue
      let same = true
      for (let k = 0; k < size && same; k++) same = this.pool[stored + 1 + k] === ids[offset + k]
      if (same) return slot
    }
  }

  // Adds the identity held in ids[offset..offset+size) unless known; true when it was new.
  add(ids, offset, size, edge, entered) {
    const slot = this.slotOf(ids, offset, size)
    if (this.table[slot] !== 0) return false
    if (this.poolSize + size + 1 > this.pool.length) {
      const grown = new Int32Array(Math.max(this.pool.length * 2, this.poolSize + size + 1))
      grown.set(this.pool)
      this.pool = grown
    }
    const at = this.poolSize
    this.pool[at] = size
    this.pool.set(ids.subarray(offset, offset + size), at + 1)
    this.poolSize += size + 1
    this.table[slot] = at + 1
    this.found.push(edge, at, entered)
    if (++this.tableCount * 2 > this.table.length) this.rehash()
    return true
  }

  rehash() {
    const old = this.table
    this.table = new Int32Array(old.length * 2)
    for (const stored of old) {
      if (stored !== 0) this.table[this.slotOf(this.pool, stored, this.pool[stored - 1])] = stored
    }
  }
}

/**
 * Every distinct cycle of at most `maxDepth` files, each once, sorted by the closing edge's file,
 * line and column: [{ file, line, column, path }], `path` starting and ending at the same file.
 *
 * The search: from every file in name order, a depth-first search with an explicit stack (a
 * corpus deep enough to overflow the call stack must not abort the run) and no visited set
 * surviving from one root to the next; an edge to a file on the path closes a cycle, reported
 * the first time its identity (the rotation that starts at its smallest file) is met.
 *
 * It is written for dense graphs, where its work grows fastest: integer ids, typed arrays for the
 * path and its membership, a compact store of cycle identities, and names only once the search
 * is over. One shortcut keeps its answer unchanged: the part of the search below a file entered
 * from another component cannot reach back above it, so it finds the same cycles whatever path
 * led there, and only fewer with less depth left; entering such a file again at the same or a
 * greater depth is skipped.
 */
function findCycles(g, maxDepth) {
  const { names, count, start, target } = g
  const { component, reachesCycle } = components(g)
  const onPath = new Int32Array(count).fill(-1)
  const pathNode = new Int32Array(count)
  const pathNext = new Int32Array(count)
  const entryDepth = new Int32Array(count).fill(count + 1)
  const identity = new Int32Array(count)
  const store = new CycleStore()
  // Filters of 64 bits, one bit per file by a hash of its id: each file's, the union of its
  // imports' (`importsLow`, `importsHigh`), and the union of the path's up to each depth. A file
  // whose imports' filter meets nothing of the path's imports no file on the path, so the last
  // step of a path, which can only close cycles, walks the file's imports only when they may.
  const fileLow = new Int32Array(count)
  const fileHigh = new Int32Array(count)
  for (let v = 0; v < count; v++) {
    const bit = Math.imul(v, 0x9e3779b1) >>> 26
    if (bit < 32) fileLow[v] = 1 << bit
    else fileHigh[v] = 1 << (bit - 32)
  }
  const importsLow = new Int32Array(count)
  const importsHigh = new Int32Array(count)
  for (let v = 0; v < count; v++) {
    let low = 0
    let high = 0
    for (let e = start[v]; e < start[v + 1]; e++) {
      low |= fileLow[target[e]]
      high |= fileHigh[target[e]]
    }
    importsLow[v] = low
    importsHigh[v] = high
  }
  const pathLow = new Int32Array(count)
  const pathHigh = new Int32Array(count)
  // Whether a search through the file can close a cycle, read once per file here.
  const live = new Uint8Array(count)
  for (let v = 0; v < count; v++) live[v] = reachesCycle[component[v]]
  // Records the cycle pathNode[from..top], closed by edge e.
  const close = (from, top, e) => {
    const size = top - from + 1
    let smallest = from
    for (let k = from + 1; k <= top; k++) if (pathNode[k] < pathNode[smallest]) smallest = k
    for (let k = 0; k < size; k++) {
      identity[k] = pathNode[smallest + k <= top ? smallest + k : smallest + k - size]
    }
    store.add(identity, 0, size, e, from >= smallest ? from - smallest : from - smallest + size)
  }

  for (let root = 0; root < count; root++) {
    if (live[root] === 0) continue
    entryDepth[root] = 1
    let top = 0
    pathNode[0] = root
    pathNext[0] = start[root]
    pathLow[0] = fileLow[root]
    pathHigh[0] = fileHigh[root]
    onPath[root] = 0
    while (top >= 0) {
      const v = pathNode[top]
      if (top + 2 >= maxDepth && top + 1 < maxDepth) {
        // Each file v imports would be the path's last: it can only close cycles, itself or by
        // its own imports. Most of the search's steps are here, all of v's in this one loop.
        const depth = top + 1
        const own = component[v]
        const low = pathLow[top]
        const high = pathHigh[top]
        for (let e = pathNext[top], end = start[v + 1]; e < end; e++) {
          const t = target[e]
          const from = onPath[t]
          if (from >= 0) {
            close(from, top, e)
            continue
          }
          if (live[t] === 0) continue
          if (component[t] !== own) {
            if (entryDepth[t] <= depth + 1) continue
            entryDepth[t] = depth + 1
          }
          if (((importsLow[t] & low) | (importsHigh[t] & high)) === 0) continue
          pathNode[depth] = t
          for (let f = start[t], last = start[t + 1]; f < last; f++) {
            const back = onPath[target[f]]
            if (back >= 0) close(back, depth, f)
          }
        }
        onPath[v] = -1
        top--
        continue
      }
      // Any other step, one import at a time.
      const e = pathNext[top]
      if (e === start[v + 1]) {
        onPath[v] = -1
        top--
        continue
      }
      pathNext[top] = e + 1
      const t = target[e]
      const from = onPath[t]
      if (from >= 0) {
        close(from, top, e)
        continue
      }
      if (top + 1 >= maxDepth) continue
      if (live[t] === 0) continue
      if (component[t] !== component[v]) {
        if (entryDepth[t] <= top + 2) continue
        entryDepth[t] = top + 2
      }
      // t goes on the path; from there its imports close cycles or lead on, as the depth allows.
      const depth = top + 1
      pathNode[depth] = t
      onPath[t] = depth
      pathLow[depth] = pathLow[top] | fileLow[t]
      pathHigh[depth] = pathHigh[top] | fileHigh[t]
      top = depth
      pathNext[top] = start[t]
    }
  }

  const { found, pool } = store
  const cycles = []
  for (let i = 0; i < found.length; i += 3) {
    const at = found[i + 1]
    const size = pool[at]
    const entered = found[i + 2]
    const path = []
    for (let k = 0; k <= size; k++) path.push(names[pool[at + 1 + ((entered + k) % size)]])
    cycles.push({
      file: pool[at + 1 + ((entered + size - 1) % size)],
      line: g.line[found[i]],
      column: g.column[found[i]],
      order: i,
      path,
    })
  }
  cycles.sort((a, b) => a.file - b.file || a.line - b.line || a.column - b.column || a.order - b.order)
  return cycles.map((cycle) => ({
    file: names[cycle.file],
    line: cycle.line,
    column: cycle.column,
    path: cycle.path,
  }))
}

export default function noCircularImports(options) {
  const maxDepth = options && options.maxDepth !== undefined ? options.maxDepth : 24
  const rule = defineRule({
    id: 'ostrivel/no-circular-imports',
    severity: 'error',
    card: {
      message: 'circular import',
      remediation: 'break the cycle — extract what both modules need into a third, or invert one dependency',
      examples: {
        bad: '// a.ts imports b.ts, and b.ts imports a.ts',
        good: '// a.ts and b.ts both import shared.ts',
      },
    },
    // Per handler call, the reduce call included: the whole corpus feeds one reduce call.
    timeout: 5000,
    // Re-exports such as `export * from './a'` are edges too.
    query: `
      (import_statement source: (string) @source) @stmt
      (export_statement source: (string) @source) @stmt
    `,
    check(ctx, m) {
      ctx.emitFact({
        kind: 'edge',
        to: ctx.text(m.source).slice(1, -1),
        line: ctx.line(m.stmt),
        column: ctx.column(m.stmt),
      })
    },
    reduce(ctx) {
      // One violation per cycle, at the one edge whose removal breaks it: reporting at every
      // member would turn one problem into several violations.
      // A cycle holds the closing edge's file, line and column, all that `ctx.report` reads of
      // a location.
      for (const cycle of findCycles(buildGraph(ctx), maxDepth)) {
        ctx.report(cycle, 'circular import: ' + cycle.path.join(' → '))
      }
    },
  })
  // A `maxDepth` that is an object or a function runs code of its own at every comparison, so
  // the reports are then no longer a function of the facts alone: the engine takes a reduce
  // handler's earlier reports only from a function compiled here, which a bound one is not.
  if (maxDepth !== null && (typeof maxDepth === 'object' || typeof maxDepth === 'function')) {
    rule.reduce = rule.reduce.bind(rule)
  }
  return rule
}
