// Drives one `ostrivel server --protocol lsp` session with vscode-jsonrpc, the JSON-RPC
// library under VS Code's language client: initialize, open, an edit on disk and a save,
// close, unknown requests, shutdown and exit.
// Usage: node lsp_session.js OSTRIVEL_BINARY FIXTURE_PROJECT
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const rpc = require('vscode-jsonrpc/node');

const [binary, fixture] = process.argv.slice(2);
if (!binary || !fixture) {
  console.error('usage: node lsp_session.js OSTRIVEL_BINARY FIXTURE_PROJECT');
  process.exit(2);
}

const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'ostrivel-lsp-')));
fs.cpSync(fixture, root, { recursive: true });
const file = path.join(root, 'src', 'sé jour.ts');
fs.writeFileSync(file, 'const naïve = 1\n');

const child = spawn(binary, ['server', root, '--protocol', 'lsp'], {
  stdio: ['pipe', 'pipe', 'pipe'],
});
let stderr = '';
child.stderr.on('data', (chunk) => (stderr += chunk));
const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));

const connection = rpc.createMessageConnection(
  new rpc.StreamMessageReader(child.stdout),
  new rpc.StreamMessageWriter(child.stdin),
);

// Notifications queue up until a test step waits for the next one.
const queue = [];
const waiters = [];
function push(method, params) {
  const waiter = waiters.shift();
  if (waiter) waiter({ method, params });
  else queue.push({ method, params });
}
connection.onNotification('textDocument/publishDiagnostics', (p) => push('publish', p));
connection.onNotification('window/logMessage', (p) => push('log', p));
function next() {
  if (queue.length > 0) return Promise.resolve(queue.shift());
  return new Promise((resolve) => waiters.push(resolve));
}
connection.listen();

const uri = pathToFileURL(file).href; // the client's own spelling of the URI
const textDocument = { uri, languageId: 'typescript', version: 1, text: 'ignored' };

function range(d) {
  const { start, end } = d.range;
  return `${start.line}:${start.character}-${end.line}:${end.character}`;
}

async function session() {
  const init = await connection.sendRequest('initialize', {
    processId: process.pid,
    rootUri: pathToFileURL(root).href,
    capabilities: {},
  });
  assert.deepEqual(init, {
    capabilities: { textDocumentSync: { change: 1, openClose: true, save: { includeText: false } } },
    serverInfo: { name: 'ostrivel', version: '0.3.2' },
  });
  await connection.sendNotification('initialized', {});

  await connection.sendNotification('textDocument/didOpen', { textDocument });
  let message = await next();
  assert.equal(message.method, 'publish');
  assert.equal(decodeURIComponent(message.params.uri), decodeURIComponent(uri));
  assert.deepEqual(message.params.diagnostics, []);

  // The violation stands after an emoji and an "ï": byte column 26, UTF-16 character 22.
  fs.writeFileSync(file, 'const naïve = 1\nconst s = "😀 naïve"; debugger\n');
  await connection.sendNotification('textDocument/didSave', { textDocument: { uri } });
  message = await next();
  assert.equal(message.method, 'publish');
  assert.deepEqual(message.params.diagnostics.map((d) => [range(d), d.code, d.severity, d.source]), [
    ['1:22-1:23', 'local/no-debugger', 1, 'ostrivel'],
  ]);
  assert.equal(message.params.diagnostics[0].message, 'debugger left in\nremove it');

  await connection.sendNotification('textDocument/didClose', { textDocument: { uri } });
  await assert.rejects(connection.sendRequest('textDocument/hover', {}), (error) => {
    assert.equal(error.code, -32601);
    assert.equal(error.message, 'no method `textDocument/hover`');
    return true;
  });
  // JSON.stringify writes a lone surrogate as the escape \ud800: the request is still answered.
  await assert.rejects(connection.sendRequest('x/lone', { text: 'a\ud800' }), (error) => {
    assert.equal(error.code, -32601);
    assert.equal(error.message, 'no method `x/lone`');
    return true;
  });
  assert.equal(await connection.sendRequest('shutdown'), null);
  assert.deepEqual(queue, [], 'nothing is sent for a closed document');
  await connection.sendNotification('exit');
  assert.equal(await exited, 0);
  assert.equal(stderr, '');
}

const timer = setTimeout(() => {
  console.error('lsp_session: timed out; stderr: ' + stderr);
  child.kill('SIGKILL');
  process.exit(1);
}, 60000);

session()
  .then(() => {
    clearTimeout(timer);
    connection.dispose();
    fs.rmSync(root, { recursive: true, force: true });
    console.log('lsp_session: ok');
  })
  .catch((error) => {
    console.error('lsp_session: ' + (error && error.stack ? error.stack : error));
    console.error('stderr: ' + stderr);
    child.kill('SIGKILL');
    fs.rmSync(root, { recursive: true, force: true });
    process.exit(1);
  });
