// The MCP server driven by the MCP TypeScript SDK's own stdio client: the handshake, the tool
// list, the check tool against `check --format agent` before and after an edit, error results,
// refused calls, and a clean exit when the client closes stdin. The check calls of one
// connection, across edits of the files and of the cache file, each answer as a run without
// the cache does.
//
// Usage: node mcp_client_test.mjs OSTRIVEL_BINARY FIXTURE_DIR
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

const [binary, fixture] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrivel-mcp-'));
const root = path.join(work, 'project');
const bare = path.join(work, 'bare');
fs.cpSync(fixture, root, { recursive: true });
fs.mkdirSync(bare);

function agentReport() {
  const run = spawnSync(binary, ['check', '--format', 'agent', '--no-cache', root], { encoding: 'utf8' });
  assert.ok(run.status === 0 || run.status === 1, run.stderr);
  return run.stdout;
}

async function connect(project) {
  const transport = new StdioClientTransport({ command: binary, args: ['server', '--protocol', 'mcp', project], stderr: 'pipe' });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'ostrivel-test', version: '1.0.0' });
  await client.connect(transport);
  // Closing stdin must end the server by itself, with status 0 and nothing on stderr.
  const exited = new Promise((resolve) => transport._process.once('exit', (code, signal) => resolve({ code, signal })));
  return { client, transport, exited, stderr: () => stderr };
}

function text(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

async function closeCleanly(session) {
  session.transport._process.stdin.end();
  const { code, signal } = await session.exited;
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.equal(session.stderr(), '');
  await session.client.close();
}

try {
  const session = await connect(root);
  const { client } = session;
  assert.deepEqual(client.getServerVersion(), { name: 'ostrivel', version: '0.3.2' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['ostrivel_check', 'ostrivel_rules', 'ostrivel_explain']);
  assert.equal(tools[0].description, 'Check the project against its architectural rules. Returns every violation, grouped by rule, with the remediation for each and a good and bad example. Run this after editing code to find conventions the change broke.');
  assert.equal(tools[1].description, 'List the rules this project has configured, with what each one enforces. Use it to find out which conventions apply here before writing code, rather than after.');
  assert.equal(tools[2].description, 'Explain one rule: what it checks, why, and what to do instead, with a good and bad example. Call it with the id from a violation to find out how to fix it.');
  assert.deepEqual(tools[0].inputSchema, { type: 'object', properties: {} });
  assert.deepEqual(tools[2].inputSchema, {
    type: 'object',
    properties: { rule: { type: 'string', description: 'Namespaced rule id, as it appears in a violation — for example `ostrivel/no-default-export`.' } },
    required: ['rule'],
  });

  const before = await client.callTool({ name: 'ostrivel_check', arguments: {} });
  assert.equal(before.isError, false);
  assert.equal(text(before), agentReport());

  fs.appendFileSync(path.join(root, 'src', 'b.ts'), 'export function c() {\n  debugger\n}\n');
  const after = await client.callTool({ name: 'ostrivel_check', arguments: {} });
  assert.equal(after.isError, false);
  assert.equal(text(after), agentReport());
  assert.notEqual(text(after), text(before));
  assert.match(text(after), /src\/b\.ts:3:3/);

  // The server keeps what it may of one check for the next: each answer is still what a run
  // without the cache gives, after edits (one that keeps the size and times), a file put back,
  // and a cache file removed or damaged.
  const b = path.join(root, 'src', 'b.ts');
  const state = path.join(root, '.ostrivel', 'cache');
  const steps = [
    ['put back', () => fs.writeFileSync(b, 'export const b = 2\n')],
    ['edited again', () => fs.appendFileSync(b, 'var y = 3\n')],
    ['same size and times', () => {
      const { atime, mtime } = fs.statSync(b);
      fs.writeFileSync(b, fs.readFileSync(b, 'utf8').replace('var y', 'let y'));
      fs.utimesSync(b, atime, mtime);
    }],
    ['unchanged', () => {}],
    ['cache file removed', () => fs.rmSync(state)],
    ['cache file damaged', () => fs.writeFileSync(state, 'OVCACHE')],
    ['edited after the damage', () => fs.appendFileSync(b, 'debugger\n')],
  ];
  let previous = text(after);
  for (const [what, change] of steps) {
    change();
    const result = await client.callTool({ name: 'ostrivel_check', arguments: {} });
    assert.equal(result.isError, false, what);
    const report = text(result);
    assert.equal(report, agentReport(), what);
    if (what === 'same size and times') assert.notEqual(report, previous, what);
    previous = report;
  }

  const unknown = await client.callTool({ name: 'ostrivel_explain', arguments: { rule: 'local/nope' } });
  assert.equal(unknown.isError, true);
  assert.equal(text(unknown), 'no rule `local/nope` is configured\n  configured: local/no-debugger, local/no-var');

  // JSON.stringify writes a lone surrogate as the escape \ud800; it reads as U+FFFD.
  const lone = await client.callTool({ name: 'ostrivel_explain', arguments: { rule: 'local/no\ud800' } });
  assert.equal(lone.isError, true);
  assert.equal(text(lone), 'no rule `local/no\ufffd` is configured\n  configured: local/no-debugger, local/no-var');

  const explained = await client.callTool({ name: 'ostrivel_explain', arguments: { rule: 'local/no-debugger' } });
  assert.equal(explained.isError, false);
  assert.equal(text(explained), 'local/no-debugger [error]\ndebugger left in\nFix: remove it\nBad:  debugger\nGood: return\n');

  await assert.rejects(client.callTool({ name: 'ostrivel_explain', arguments: {} }), (error) => {
    assert.ok(error instanceof McpError);
    assert.equal(error.code, -32602);
    assert.match(error.message, /`ostrivel_explain` needs a `rule` argument/);
    return true;
  });
  assert.deepEqual(await client.ping(), {});
  await closeCleanly(session);

  const missing = await connect(bare);
  const noConfig = await missing.client.callTool({ name: 'ostrivel_check', arguments: {} });
  assert.equal(noConfig.isError, true);
  assert.match(text(noConfig), /^no config found in `/);
  await closeCleanly(missing);
  console.log('mcp client: all checks passed');
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
