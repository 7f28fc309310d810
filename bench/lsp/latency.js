// didSave-to-publishDiagnostics latency of `ostrivel server --protocol lsp`, measured with
// vscode-jsonrpc (pinned in tests/tools): one document open, then `saves` saves with the files
// unchanged, so every run after the first answers from a warm cache; with `--change-fact`, each
// save first writes the document with one more export line, which changes its facts (its own
// check and the reduce phase run again), and with `--change-edge` with an import of another
// module of its folder each time (a new import edge at every save, so both the import graph's and
// the exports' facts change); the document is put back at the end. Also prints the server's peak
// resident memory.
// Usage: node latency.js OSTRIVEL_BINARY PROJECT DOCUMENT [saves] [--change-fact | --change-edge]
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { pathToFileURL } = require('node:url');
const rpc = require(path.join(__dirname, '../../tests/tools/node_modules/vscode-jsonrpc/node'));

const args = process.argv.slice(2);
const changeFact = args.includes('--change-fact');
const changeEdge = args.includes('--change-edge');
const [binary, project, document, savesText] = args.filter(
  (a) => a !== '--change-fact' && a !== '--change-edge',
);
const saves = Number(savesText || 20);
const documentPath = path.resolve(project, document);
const original = fs.readFileSync(documentPath);
// The document's neighbours that an edit may import, in name order.
const neighbours = changeEdge
  ? fs
      .readdirSync(path.dirname(documentPath))
      .filter((name) => /\.tsx?$/.test(name) && name !== path.basename(documentPath))
      .sort()
      .map((name) => './' + name.replace(/\.tsx?$/, ''))
  : [];
if (changeEdge && neighbours.length < saves) {
  console.error(`${document} has ${neighbours.length} neighbours to import, fewer than ${saves} saves`);
  process.exit(2);
}
const child = spawn(binary, ['server', project], { stdio: ['pipe', 'pipe', 'inherit'] });
const connection = rpc.createMessageConnection(
  new rpc.StreamMessageReader(child.stdout),
  new rpc.StreamMessageWriter(child.stdin),
);
let waiting = null;
connection.onNotification('textDocument/publishDiagnostics', (params) => {
  if (waiting) waiting(params);
});
connection.onNotification('window/logMessage', (params) => {
  console.error('log: ' + params.message);
});
connection.listen();

const uri = pathToFileURL(path.resolve(project, document)).href;
function timed(method) {
  return new Promise((resolve) => {
    const start = process.hrtime.bigint();
    waiting = (params) => {
      waiting = null;
      resolve({ ms: Number(process.hrtime.bigint() - start) / 1e6, count: params.diagnostics.length });
    };
    connection.sendNotification(method, { textDocument: { uri } });
  });
}

(async () => {
  await connection.sendRequest('initialize', { processId: process.pid, capabilities: {} });
  const first = await timed('textDocument/didOpen');
  const times = [];
  for (let i = 0; i < saves; i++) {
    if (changeFact) {
      fs.writeFileSync(documentPath, Buffer.concat([original, Buffer.from(`\nexport const benchEdit${i} = ${i}\n`)]));
    }
    if (changeEdge) {
      const edit = `\nimport { benchEdge${i} } from '${neighbours[i]}'\n`;
      fs.writeFileSync(documentPath, Buffer.concat([original, Buffer.from(edit)]));
    }
    times.push((await timed('textDocument/didSave')).ms);
  }
  if (changeFact || changeEdge) fs.writeFileSync(documentPath, original);
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const status = fs.readFileSync(`/proc/${child.pid}/status`, 'utf8');
  const peak = Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
  console.log(
    `${project}: didOpen ${first.ms.toFixed(1)} ms (${first.count} diagnostics); ` +
      `didSave${changeFact ? ' (a fact changed)' : changeEdge ? ' (an import edge changed)' : ''} over ${saves} saves: min ${times[0].toFixed(1)} ms, ` +
      `median ${median.toFixed(1)} ms, max ${times[times.length - 1].toFixed(1)} ms; ` +
      `server peak RSS ${peak.toFixed(0)} MiB`,
  );
  await connection.sendRequest('shutdown');
  connection.sendNotification('exit');
  child.on('exit', () => process.exit(0));
})();
