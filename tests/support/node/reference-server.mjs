// A plain MCP server built on the official SDK, to measure ours against and
// to talk to in tests: Streamable HTTP with one stateful session (and one
// transport) per client, answers to POSTs as plain JSON, a bearer token, and
// one tool, "echo", that says its text back as "echo: <text>".
//
//   REFERENCE_SERVER_TOKEN=secret node reference-server.mjs [port]
//
// Listens on 127.0.0.1 (port 0 or none: a free one), prints its URL
// (http://127.0.0.1:<port>/mcp) as its first line, and exits when its
// standard input closes, so it never outlives the process that started it.
import { randomUUID, timingSafeEqual } from 'node:crypto';
import http from 'node:http';
import process from 'node:process';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';
import { z } from 'zod';

const token = process.env.REFERENCE_SERVER_TOKEN;
if (!token) {
  console.error('reference-server: set REFERENCE_SERVER_TOKEN to the bearer token clients must send');
  process.exit(2);
}
const expectedAuthorization = Buffer.from(`Bearer ${token}`);
const port = Number.parseInt(process.argv[2] ?? '0', 10);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`reference-server: not a port: ${process.argv[2]}`);
  process.exit(2);
}

function authorized(req) {
  const given = Buffer.from(req.headers.authorization ?? '');
  return given.length === expectedAuthorization.length && timingSafeEqual(given, expectedAuthorization);
}

function newMcpServer() {
  const server = new McpServer({ name: 'reference', version: '1.0.0' });
  server.registerTool(
    'echo',
    { description: 'Says the text back.', inputSchema: { text: z.string() } },
    async ({ text }) => ({ content: [{ type: 'text', text: `echo: ${text}` }] }),
  );
  return server;
}

function sendError(res, status, code, message) {
  if (res.headersSent) return;
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify({ jsonrpc: '2.0', error: { code, message }, id: null }));
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

// Session id → its transport, from the answered initialize until the
// session is deleted or the server closes.
const transports = new Map();

async function handle(req, res) {
  const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
  if (path !== '/mcp') return sendError(res, 404, -32600, 'Not Found');
  if (!authorized(req)) return sendError(res, 401, -32600, 'Unauthorized: missing or invalid bearer token');

  let body;
  if (req.method === 'POST') {
    try {
      body = JSON.parse(await readBody(req));
    } catch {
      return sendError(res, 400, -32700, 'Parse error');
    }
  }

  const sessionId = req.headers['mcp-session-id'];
  if (sessionId) {
    const transport = transports.get(sessionId);
    if (!transport) return sendError(res, 404, -32001, 'Session not found');
    return transport.handleRequest(req, res, body);
  }
  if (req.method !== 'POST' || !isInitializeRequest(body))
    return sendError(res, 400, -32000, 'Bad Request: No valid session ID provided');

  const transport = new StreamableHTTPServerTransport({
    sessionIdGenerator: () => randomUUID(),
    enableJsonResponse: true,
    onsessioninitialized: (id) => transports.set(id, transport),
  });
  transport.onclose = () => {
    if (transport.sessionId) transports.delete(transport.sessionId);
  };
  await newMcpServer().connect(transport);
  return transport.handleRequest(req, res, body);
}

const httpServer = http.createServer((req, res) => {
  handle(req, res).catch((error) => {
    console.error(`reference-server: ${error?.stack ?? error}`);
    sendError(res, 500, -32603, 'Internal error');
  });
});

let closing = false;
async function shutDown() {
  if (closing) return;
  closing = true;
  httpServer.close();
  httpServer.closeAllConnections();
  await Promise.allSettled([...transports.values()].map((transport) => transport.close()));
  process.exit(0);
}

httpServer.on('error', (error) => {
  console.error(`reference-server: ${error.message}`);
  process.exit(1);
});
httpServer.listen(port, '127.0.0.1', () => {
  process.stdout.write(`http://127.0.0.1:${httpServer.address().port}/mcp\n`);
  process.stdin.on('end', shutDown);
  process.stdin.on('close', shutDown);
  process.stdin.resume();
});
