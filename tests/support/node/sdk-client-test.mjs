// Drives the app's MCP endpoint with the official MCP client: starts the
// test server given on the command line, initializes, lists the tools,
// calls one, calls an unknown one, and ends the session. Exits 0 when every
// check holds; prints what failed otherwise.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

// The reviewed tool list the tool table is held to (its C++ test reads the
// same file): the official client must page through to exactly these.
const EXPECTED_TOOLS = JSON.parse(
  readFileSync(new URL("../../kit/tools/tool-list.golden.json", import.meta.url), "utf8"),
).map((tool) => tool.name);

const serverPath = process.argv[2];
if (!serverPath) {
  console.error("usage: node sdk-client-test.mjs <mcp-test-server>");
  process.exit(2);
}
const token = "sdk-client-test-token";
const server = spawn(serverPath, ["--port", "0"], {
  env: { ...process.env, TOLVANE_MCP_TOKEN: token },
  stdio: ["pipe", "pipe", "inherit"],
});
const serverExited = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));

const firstLine = await new Promise((resolve, reject) => {
  const lines = createInterface({ input: server.stdout });
  lines.once("line", resolve);
  server.once("exit", () => reject(new Error("the test server ended before it listened")));
});
const url = new URL(firstLine.trim());

async function run() {
  // A wrong token is refused before MCP sees anything.
  const refused = await fetch(url, {
    method: "POST",
    headers: { Authorization: "Bearer wrong", "Content-Type": "application/json", Accept: "application/json, text/event-stream" },
    body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "ping" }),
  });
  assert.equal(refused.status, 401);
  assert.equal(refused.headers.get("www-authenticate"), "Bearer");

  const transport = new StreamableHTTPClientTransport(url, {
    requestInit: { headers: { Authorization: `Bearer ${token}` } },
  });
  const client = new Client({ name: "sdk-client-test", version: "1.0.0" });
  await client.connect(transport);
  assert.equal(client.getServerVersion().name, "tolvane");
  assert.ok(client.getInstructions().startsWith("Tolvane mirrors the devices connected to this computer"));
  assert.ok(transport.sessionId, "the server gave the session an id");

  const names = [];
  let cursor;
  do {
    const page = await client.listTools(cursor ? { cursor } : {});
    for (const tool of page.tools) {
      assert.equal(tool.inputSchema.type, "object", `${tool.name} has an object schema`);
      names.push(tool.name);
    }
    cursor = page.nextCursor;
  } while (cursor);
  assert.ok(EXPECTED_TOOLS.length > 0, "the reviewed list names tools");
  assert.deepEqual(names, EXPECTED_TOOLS);

  const waited = await client.callTool({ name: "wait", arguments: { seconds: 0 } });
  assert.notEqual(waited.isError, true);
  assert.deepEqual(waited.content, [{ type: "text", text: "Waited 0.0s." }]);

  const unknown = await client.callTool({ name: "no_such_tool", arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.structuredContent?.error?.code, "unknownTool");
  assert.equal(typeof unknown.structuredContent.error.message, "string");

  const sessionId = transport.sessionId;
  await transport.terminateSession();
  assert.equal(transport.sessionId, undefined);
  const afterEnd = await fetch(url, {
    method: "POST",
    headers: {
      Authorization: `Bearer ${token}`, "Content-Type": "application/json", Accept: "application/json, text/event-stream",
      "Mcp-Session-Id": sessionId, "MCP-Protocol-Version": "2025-06-18",
    },
    body: JSON.stringify({ jsonrpc: "2.0", id: 9, method: "ping" }),
  });
  assert.equal(afterEnd.status, 404, "an ended session is gone");
  await client.close();
}

let failed = false;
try {
  await run();
  console.log("sdk-client-test: ok");
} catch (error) {
  failed = true;
  console.error("sdk-client-test:", error);
}
server.stdin.end();
const ended = await serverExited;
if (ended.code !== 0) {
  console.error("sdk-client-test: the test server ended with", ended);
  failed = true;
}
process.exit(failed ? 1 : 0);
