// Latency of the MCP server's `ostrivel_check` tool, driven by the MCP TypeScript SDK's stdio
// client (pinned in tests/tools): one call to warm the cache, then `calls` calls with the files
// unchanged. Prints the median and the server's peak resident memory.
// Usage: node mcp_call.mjs OSTRIVEL_BINARY PROJECT [calls]
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath, pathToFileURL } from 'node:url';

const tools = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../tests/tools/node_modules');
const require = createRequire(path.join(tools, 'noop.js'));
const sdk = (name) => import(pathToFileURL(require.resolve(`@modelcontextprotocol/sdk/${name}`)).href);
const { Client } = await sdk('client/index.js');
const { StdioClientTransport } = await sdk('client/stdio.js');

const [binary, project, callsText] = process.argv.slice(2);
const calls = Number(callsText || 10);
const transport = new StdioClientTransport({ command: binary, args: ['server', '--protocol', 'mcp', project], stderr: 'inherit' });
const client = new Client({ name: 'ostrivel-bench', version: '1.0.0' });
await client.connect(transport);
const options = { timeout: 3600000 };

async function timed() {
  const start = process.hrtime.bigint();
  const result = await client.callTool({ name: 'ostrivel_check', arguments: {} }, undefined, options);
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (result.isError) throw new Error(`ostrivel_check failed: ${result.content[0].text.slice(0, 300)}`);
  return { ms, bytes: result.content[0].text.length };
}

const first = await timed();
const times = [];
for (let i = 0; i < calls; i++) times.push((await timed()).ms);
times.sort((a, b) => a - b);
const status = fs.readFileSync(`/proc/${transport.pid}/status`, 'utf8');
const peak = Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
console.log(
  `${project}: first call ${first.ms.toFixed(1)} ms (${first.bytes} bytes); ` +
    `ostrivel_check over ${calls} calls: min ${times[0].toFixed(1)} ms, ` +
    `median ${times[Math.floor(times.length / 2)].toFixed(1)} ms, max ${times[times.length - 1].toFixed(1)} ms; ` +
    `server peak RSS ${peak.toFixed(0)} MiB`,
);
await client.close();
