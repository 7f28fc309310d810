/**
 * Resolution of relative module specifiers against the run's corpus.
 *
 * Rules have no file system: the corpus is a list of project paths ("/"-separated, relative to
 * the project root), so "." and ".." are resolved lexically before anything is looked up in it.
 * Every rule that follows imports resolves them here, so that two rules never disagree on what
 * './a' names.
 */

// Extensions tried, in this order, for a specifier that names none, and the index modules.
const EXTENSIONS = ['.ts', '.tsx', '.js', '.jsx', '.mjs', '.cjs']
const INDEX_MODULES = EXTENSIONS.map((extension) => 'index' + extension)

// ESM TypeScript projects import their own sources by the name of the emitted file
// (`./a.js` for a.ts), so a JavaScript extension also stands for its TypeScript sources.
const TYPESCRIPT_COUNTERPARTS = [
  ['.js', ['.ts', '.tsx']],
  ['.jsx', ['.tsx']],
  ['.mjs', ['.mts']],
  ['.cjs', ['.cts']],
]

/** The directory part of a path: everything before the last "/", or '' when there is none. */
export function dirname(path) {
  const slash = path.lastIndexOf('/')
  return slash < 0 ? '' : path.slice(0, slash)
}

// The last directory asked about and whether its segments are all plain names: imports come
// file by file, so one directory is asked about many times in a row.
let lastDirectory
let lastDirectoryPlain = false

// Whether no segment of the path from `from` on is empty, "." or "..": it is not empty, neither
// starts nor ends with "/", holds no "//", and no segment starts with "." (a name like ".x" takes
// the segment walk too: it is rare, and the walk gives it right). Searched as text, which is much
// cheaper here than a pattern or a split.
function plainSegments(path, from) {
  if (from >= path.length) return false
  const first = path.charCodeAt(from)
  if (first === 46 || first === 47 || path.charCodeAt(path.length - 1) === 47) return false
  return path.indexOf('/.', from) < 0 && path.indexOf('//', from) < 0
}

// The last two texts joined and their join: a rule that caches what a joined path names joins
// a specifier, and `resolveImport` then joins the same two again.
let lastJoinedDirectory
let lastJoinedSpecifier
let lastJoined

/**
 * A directory and a relative specifier joined, with "." and ".." resolved lexically.
 * A ".." that climbs above the root stays in the result, so the path lies outside the corpus
 * and matches nothing rather than an unrelated file.
 */
export function join(directory, specifier) {
  if (typeof directory !== 'string' || typeof specifier !== 'string') {
    return joinAfresh(directory, specifier)
  }
  if (directory !== lastJoinedDirectory || specifier !== lastJoinedSpecifier) {
    lastJoined = joinAfresh(directory, specifier)
    lastJoinedDirectory = directory
    lastJoinedSpecifier = specifier
  }
  return lastJoined
}

function joinAfresh(directory, specifier) {
  // The usual shape, leading "./" and "../" steps and then plain names, joined as text: the
  // steps read by character code, and the names taken whole. This runs once per import.
  let ups = 0
  let at = 0
  while (specifier.charCodeAt(at) === 46) {
    const next = specifier.charCodeAt(at + 1)
    if (next === 47) {
      at += 2
    } else if (next === 46 && specifier.charCodeAt(at + 2) === 47) {
      at += 3
      ups++
    } else {
      break
    }
  }
  if (directory !== lastDirectory) {
    lastDirectory = directory
    lastDirectoryPlain = directory === '' || plainSegments(directory, 0)
  }
  if (lastDirectoryPlain && plainSegments(specifier, at)) {
    // The directory's end after climbing `ups` of its segments.
    let end = directory.length
    for (; ups > 0 && end > 0; ups--) {
      const slash = directory.lastIndexOf('/', end - 1)
      end = slash < 0 ? 0 : slash
    }
    if (end === 0) {
      const names = at === 0 ? specifier : specifier.slice(at)
      return ups === 0 ? names : '../'.repeat(ups) + names
    }
    const base = end === directory.length ? directory : directory.slice(0, end)
    // After a step, the "/" that ends it joins the two.
    return at === 0 ? base + '/' + specifier : base + specifier.slice(at - 1)
  }

  const segments = directory === '' ? [] : directory.split('/')
  for (const segment of specifier.split('/')) {
    if (segment === '' || segment === '.') continue
    if (segment === '..' && segments.length > 0 && segments[segments.length - 1] !== '..') {
      segments.pop()
      continue
    }
    segments.push(segment)
  }
  return segments.join('/')
}

/**
 * The corpus path that a relative specifier written in `fromFile` names, or undefined.
 * `files` is a Set (preferred for anything corpus-sized: this runs once per import edge) or a list.
 * Packages and other non-relative specifiers name nothing in the corpus.
 */
export function resolveImport(fromFile, specifier, files) {
  if (!specifier.startsWith('.')) return undefined
  const base = join(dirname(fromFile), specifier)
  const isSet = typeof files.has === 'function'
  // This runs once per import edge of a corpus: plain loops, no closure or iterator per call.
  // An empty base is the corpus root itself: only its index module can be meant.
  if (base !== '') {
    if (contains(files, isSet, base)) return base
    // Only a last segment with a dot can end in a JavaScript extension.
    if (base.lastIndexOf('.') > base.lastIndexOf('/')) {
      for (let i = 0; i < TYPESCRIPT_COUNTERPARTS.length; i++) {
        const extension = TYPESCRIPT_COUNTERPARTS[i][0]
        if (!base.endsWith(extension)) continue
        const stem = base.slice(0, base.length - extension.length)
        const counterparts = TYPESCRIPT_COUNTERPARTS[i][1]
        for (let k = 0; k < counterparts.length; k++) {
          const candidate = stem + counterparts[k]
          if (contains(files, isSet, candidate)) return candidate
        }
        break
      }
    }
    for (let i = 0; i < EXTENSIONS.length; i++) {
      const candidate = base + EXTENSIONS[i]
      if (contains(files, isSet, candidate)) return candidate
    }
  }
  const directory = base === '' ? '' : base + '/'
  for (let i = 0; i < INDEX_MODULES.length; i++) {
    const candidate = directory + INDEX_MODULES[i]
    if (contains(files, isSet, candidate)) return candidate
  }
  return undefined
}

// Whether the corpus (a Set, or else a list) holds the path.
function contains(files, isSet, path) {
  return isSet ? files.has(path) : files.includes(path)
}
