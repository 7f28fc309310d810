// A synthetic TypeScript project of a given number of files, the same bytes on every run for the
// same arguments: folders of 100 modules of 2-8 KB each under src/, imports within a folder and
// across folders (so the graph has short cycles), an `src/internal/` folder that only
// `src/index.ts` imports by a `./internal/...` specifier, a few default exports, exports nobody
// imports, `import type`, `import * as` and `export ... from` lines.
//
// Usage: node generate.js OUT_DIR FILES [--imports N] [--seed S]
//   --imports  imports per module (default 4; a higher number gives a denser graph)
//   --seed     seed of the pseudo-random choices (default 1)
// Writes OUT_DIR/src only; OUT_DIR must not exist or be empty.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

function usage(message) {
  console.error(`${message}\nusage: node generate.js OUT_DIR FILES [--imports N] [--seed S]`);
  process.exit(2);
}

const args = process.argv.slice(2);
const positional = [];
const options = { imports: 4, seed: 1 };
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--imports' || args[i] === '--seed') {
    const value = Number(args[++i]);
    if (!Number.isInteger(value) || value < 0) usage(`${args[i - 1]} takes a whole number`);
    options[args[i - 1].slice(2)] = value;
  } else {
    positional.push(args[i]);
  }
}
if (positional.length !== 2) usage('expected OUT_DIR and FILES');
const out = positional[0];
const files = Number(positional[1]);
if (!Number.isInteger(files) || files < 10) usage('FILES must be a whole number of at least 10');
if (fs.existsSync(out) && fs.readdirSync(out).length > 0) usage(`${out} is not empty`);

// mulberry32: small, fast, and the same sequence on every platform.
let state = options.seed >>> 0;
function random() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
const pick = (list) => list[below(list.length)];

// The modules: index 0 is src/index.ts, then the internal folder (1 % of the files, at least 2),
// then folders of 100.
const internalCount = Math.max(2, Math.floor(files / 100));
const folderSize = 100;
const modules = [{ dir: 'src', name: 'index', folder: -1 }];
for (let i = 0; i < internalCount; i++) modules.push({ dir: 'src/internal', name: `core${i}`, folder: -2 });
const ordinaryCount = files - modules.length;
for (let i = 0; i < ordinaryCount; i++) {
  const folder = Math.floor(i / folderSize);
  modules.push({ dir: `src/pkg${folder}`, name: `mod${i % folderSize}`, folder });
}
const folderCount = Math.ceil(ordinaryCount / folderSize);
const firstOrdinary = 1 + internalCount;
const inFolder = (folder) => {
  const start = firstOrdinary + folder * folderSize;
  return [start, Math.min(start + folderSize, modules.length)];
};

// What each module exports: functions, constants, a class and a type; a tenth also has a
// default export. Sizes are drawn first so that imports can name real exports.
for (const [i, m] of modules.entries()) {
  m.path = `${m.dir}/${m.name}.ts`;
  m.bytes = 2048 + below(6 * 1024);
  m.functions = 3 + below(6);
  m.constants = 1 + below(3);
  m.className = `Service${i}`;
  m.typeName = `Shape${i}`;
  m.defaultExport = i >= firstOrdinary && below(10) === 0;
}

function specifier(from, to) {
  let rel = path.posix.relative(from.dir, to.dir);
  rel = rel === '' ? '.' : rel.startsWith('.') ? rel : `./${rel}`;
  return `${rel}/${to.name}`;
}

// The import targets of an ordinary module: mostly its own folder, else a neighbouring folder or
// any folder, now and then an internal module.
function targets(i) {
  const m = modules[i];
  const chosen = new Set();
  for (let k = 0; k < options.imports * 3 && chosen.size < options.imports; k++) {
    const r = random();
    let folder = m.folder;
    if (r < 0.2) folder = (m.folder + 1 + below(2)) % folderCount;
    else if (r < 0.3) folder = below(folderCount);
    let target;
    if (r >= 0.97) target = 1 + below(internalCount);
    else {
      const [start, end] = inFolder(folder);
      target = start + below(end - start);
    }
    if (target !== i) chosen.add(target);
  }
  return [...chosen];
}

const words = ['order', 'price', 'cart', 'user', 'token', 'route', 'event', 'query', 'batch', 'frame'];
function functionText(i, f, uses) {
  const w = pick(words);
  const call = uses.length ? `${pick(uses)}(${f}, '${w}')` : `${f} * 2`;
  return [
    `/** Computes the ${w} value of step ${f} for module ${i}. */`,
    `export function fn${i}_${f}(count: number, label: string): number {`,
    `  let total = 0`,
    `  for (let k = 0; k < count; k++) {`,
    `    total += label.length * k + ${below(1000)}`,
    `    if (total > ${1000 + below(9000)}) break`,
    `  }`,
    `  const extra = ${call}`,
    `  return total + (typeof extra === 'number' ? extra : 0)`,
    `}`,
    '',
  ].join('\n');
}

function moduleText(i) {
  const m = modules[i];
  const lines = [];
  const uses = [];
  if (i === 0) {
    // The entry point: an internal import the restriction reports, and a named import from the
    // first module of the first folders.
    lines.push(`import { fn1_0 } from './internal/core0'`);
    uses.push('fn1_0');
    for (let folder = 0; folder < Math.min(folderCount, 20); folder++) {
      const t = inFolder(folder)[0];
      lines.push(`import { fn${t}_0 } from '${specifier(m, modules[t])}'`);
      uses.push(`fn${t}_0`);
    }
  } else if (m.folder >= 0) {
    for (const [n, t] of targets(i).entries()) {
      const target = modules[t];
      const spec = specifier(m, target);
      const kind = n === 0 ? 0 : below(10);
      if (kind < 6) {
        const f = below(target.functions);
        lines.push(`import { fn${t}_${f} } from '${spec}'`);
        uses.push(`fn${t}_${f}`);
      } else if (kind < 7) {
        lines.push(`import type { ${target.typeName} } from '${spec}'`);
      } else if (kind < 8) {
        lines.push(`import * as ns${t} from '${spec}'`);
      } else if (kind < 9) {
        lines.push(`export { fn${t}_0 as reexported${t} } from '${spec}'`);
      } else {
        lines.push(`import { ${target.className} } from '${spec}'`);
      }
    }
    if (below(4) === 0) lines.push(`import { readFileSync } from 'node:fs'`);
  }
  lines.push('');
  for (let c = 0; c < m.constants; c++) lines.push(`export const value${i}_${c} = ${below(100000)}`);
  lines.push('');
  lines.push(`export interface ${m.typeName} {`, `  id: string`, `  weight: number`, `}`, '');
  for (let f = 0; f < m.functions; f++) lines.push(functionText(i, f, uses));
  lines.push(`export class ${m.className} {`, `  private readonly items: ${m.typeName}[] = []`);
  lines.push(`  add(item: ${m.typeName}): void {`, `    this.items.push(item)`, `  }`);
  lines.push(`  weight(): number {`, `    return this.items.reduce((sum, item) => sum + item.weight, 0)`, `  }`, `}`, '');
  // Local helpers fill the file up to its drawn size.
  let text = lines.join('\n');
  for (let h = 0; h === 0 || text.length < m.bytes; h++) {
    text +=
      `function local${h}(input: readonly number[]): number[] {\n` +
      `  // keeps only the ${pick(words)} entries above ${below(100)}\n` +
      `  return input.filter((x) => x > ${below(100)}).map((x) => x * ${1 + below(9)})\n` +
      `}\n\n`;
  }
  if (m.defaultExport) text += `export default function main${i}(): number {\n  return local0([1, 2, 3]).length\n}\n`;
  return text;
}

const made = new Set();
for (let i = 0; i < modules.length; i++) {
  const file = path.join(out, modules[i].path);
  const dir = path.dirname(file);
  if (!made.has(dir)) {
    fs.mkdirSync(dir, { recursive: true });
    made.add(dir);
  }
  fs.writeFileSync(file, moduleText(i));
}
