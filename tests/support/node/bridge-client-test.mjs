// Drives the stdio bridge `tolvane` with the official MCP client over
// standard input and output, against the MCP test server playing the app
// (it writes the endpoint file and the saved tool list as the app does):
//   1. the app running: its identity and 79 tools, a call, and the app gone
//      mid-session and back on another port: the next call goes through;
//   2. the app's server switched off: the off text, in the status tool and
//      in a failed call;
//   3. nothing running, the saved tool list beside the endpoint file, and
//      TOLVANE_APP naming the app: the saved tools are listed, a call starts
//      the app and goes through, and the agent is told that the tools
//      changed;
//   4. nothing running, nothing saved, nothing to start: the status tool and
//      the text that the app could not be started.
// The bearer token never shows on the bridge's standard error.
//
//   node bridge-client-test.mjs <tolvane> <mcp-test-server> <tolvane-test-app>
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { mkdtempSync, rmSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { ToolListChangedNotificationSchema } from "@modelcontextprotocol/sdk/types.js";

const [bridgePath, serverPath, appPath] = process.argv.slice(2);
if (!bridgePath || !serverPath || !appPath) {
  console.error("usage: node bridge-client-test.mjs <tolvane> <mcp-test-server> <tolvane-test-app>");
  process.exit(2);
}

const OFF = "Tolvane's MCP server is off. Turn it on in Tolvane's Edit › Settings… › MCP.";
const CANNOT_START =
  "Tolvane is not running and could not be started. Open Tolvane on this computer and turn on its MCP server (Edit › Settings… › MCP).";
const token = "bridge-client-test-token-5f2c9e81d4a7b360";
const folder = mkdtempSync(join(tmpdir(), "tolvane-bridge-"));
const servers = new Set();

// The test server as the app: writes <endpointFile> and the tool list
// beside it, and answers until SIGTERM.
async function startApp(endpointFile) {
  const server = spawn(serverPath, ["--endpoint-file"], {
    env: { ...process.env, TOLVANE_MCP_TOKEN: token, TOLVANE_MCP_ENDPOINT_FILE: endpointFile },
    stdio: ["ignore", "pipe", "inherit"],
  });
  servers.add(server);
  server.ended = new Promise((resolve) => server.on("exit", (code, signal) => resolve({ code, signal })));
  await new Promise((resolve, reject) => {
    createInterface({ input: server.stdout }).once("line", resolve);
    server.once("exit", () => reject(new Error("the test server ended before it listened")));
  });
  return server;
}

async function stopApp(server) {
  server.kill("SIGTERM");
  assert.deepEqual(await server.ended, { code: 0, signal: null });
  servers.delete(server);
}

// An agent connected to the bridge; `stderr` collects what it logged.
async function connectAgent(env) {
  const transport = new StdioClientTransport({ command: bridgePath, args: [], env, stderr: "pipe" });
  const agent = { stderr: "", listChanged: 0 };
  transport.stderr.on("data", (chunk) => (agent.stderr += chunk));
  agent.client = new Client({ name: "bridge-client-test", version: "1.0.0" });
  agent.client.setNotificationHandler(ToolListChangedNotificationSchema, () => agent.listChanged++);
  await agent.client.connect(transport);
  agent.close = async () => {
    await agent.client.close();
    assert.ok(!agent.stderr.includes(token), "the token never reaches standard error");
  };
  return agent;
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, "text");
  return result.content[0].text;
}

async function eventually(what, check, seconds = 20) {
  const deadline = Date.now() + seconds * 1000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function appRunningThenGoneAndBack() {
  const endpointFile = join(folder, "running", "mcp.json");
  let app = await startApp(endpointFile);
  const agent = await connectAgent({ TOLVANE_MCP_ENDPOINT_FILE: endpointFile });
  assert.equal(agent.client.getServerVersion().name, "tolvane");
  assert.ok(agent.client.getInstructions().startsWith("Tolvane mirrors the devices connected to this computer"));

  const { tools } = await agent.client.listTools();
  assert.equal(tools.length, 79);
  assert.ok(tools.some((tool) => tool.name === "wait"));
  assert.ok(!tools.some((tool) => tool.name === "tolvane_status"));
  assert.deepEqual((await agent.client.callTool({ name: "wait", arguments: { seconds: 0 } })).content,
                   [{ type: "text", text: "Waited 0.0s." }]);
  // The app's own failed results pass through as they are.
  const unknown = await agent.client.callTool({ name: "no_such_tool", arguments: {} });
  assert.equal(unknown.isError, true);
  assert.equal(unknown.structuredContent?.error?.code, "unknownTool");

  // The app quits and comes back on another port: the call after that
  // reconnects once and goes through.
  await stopApp(app);
  app = await startApp(endpointFile);
  assert.deepEqual((await agent.client.callTool({ name: "wait", arguments: { seconds: 0 } })).content,
                   [{ type: "text", text: "Waited 0.0s." }]);
  assert.match(agent.stderr, /tolvane: reconnecting after: /);
  await agent.close();
  await stopApp(app);
}

async function appOff() {
  const endpointFile = join(folder, "off", "mcp.json");
  // A running app whose server is switched off: its file names this very
  // process, and nothing listens on the port. A saved list is there too,
  // and must not be offered.
  let app = await startApp(endpointFile);
  await stopApp(app);
  writeFileSync(endpointFile, JSON.stringify({ url: "http://127.0.0.1:9/mcp", port: 9, token, enabled: false, pid: process.pid }),
                { mode: 0o600 });
  const agent = await connectAgent({ TOLVANE_MCP_ENDPOINT_FILE: endpointFile, TOLVANE_APP: appPath });
  const { tools } = await agent.client.listTools();
  assert.equal(tools.length, 1);
  assert.equal(tools[0].name, "tolvane_status");
  assert.equal(tools[0].description,
               `Tolvane's device tools aren't available: ${OFF} Tell the user. Call this tool to check again once they have; the device tools then appear.`);
  const call = await agent.client.callTool({ name: "wait", arguments: { seconds: 0 } });
  assert.equal(call.isError, true);
  assert.equal(textOf(call), OFF);
  const status = await agent.client.callTool({ name: "tolvane_status", arguments: {} });
  assert.equal(status.isError, true);
  assert.equal(textOf(status), OFF);
  await agent.close();
}

async function appStartedByACall() {
  const endpointFile = join(folder, "started", "mcp.json");
  // The app ran once, saved its tools and quit.
  let app = await startApp(endpointFile);
  await stopApp(app);
  assert.ok(existsSync(join(folder, "started", "mcp-tools.json")));

  const agent = await connectAgent({ TOLVANE_MCP_ENDPOINT_FILE: endpointFile, TOLVANE_APP: appPath,
                                     TOLVANE_MCP_TOKEN: token });
  assert.equal(agent.client.getServerVersion().name, "tolvane");
  const { tools } = await agent.client.listTools();
  assert.equal(tools.length, 79, "the saved tools, no status tool");
  assert.match(agent.stderr, /Tolvane isn't running: listing the tools it saved; calling one starts it\./);

  const waited = await agent.client.callTool({ name: "wait", arguments: { seconds: 0 } });
  assert.deepEqual(waited.content, [{ type: "text", text: "Waited 0.0s." }]);
  assert.match(agent.stderr, /tolvane: a tool was called: starting Tolvane…/);
  await eventually("notifications/tools/list_changed", () => agent.listChanged > 0);
  await agent.close();

  // The started app outlives the bridge; its file names it.
  const started = JSON.parse(readFileSync(endpointFile, "utf8"));
  assert.equal(started.enabled, true);
  process.kill(started.pid, 0);
  process.kill(started.pid, "SIGTERM");
  await eventually("the started app to end", () => {
    try {
      process.kill(started.pid, 0);
      return false;
    } catch {
      return true;
    }
  });
}

async function nothingToStart() {
  const endpointFile = join(folder, "nothing", "mcp.json");
  const agent = await connectAgent({ TOLVANE_MCP_ENDPOINT_FILE: endpointFile });
  assert.equal(agent.client.getServerVersion().name, "tolvane");
  assert.equal(agent.client.getServerVersion().version, "0");
  assert.match(agent.client.getInstructions(), /call tolvane_status to learn why/);
  const { tools } = await agent.client.listTools();
  assert.deepEqual(tools.map((tool) => tool.name), ["tolvane_status"]);
  assert.match(tools[0].description, /^Tolvane's device tools aren't available: Tolvane is not running\. Call this tool to start it/);
  const call = await agent.client.callTool({ name: "tap", arguments: {} });
  assert.equal(call.isError, true);
  assert.equal(textOf(call), CANNOT_START);
  await agent.close();
}

let failed = false;
for (const scenario of [appRunningThenGoneAndBack, appOff, appStartedByACall, nothingToStart]) {
  try {
    await scenario();
    console.log(`bridge-client-test: ${scenario.name}: ok`);
  } catch (error) {
    failed = true;
    console.error(`bridge-client-test: ${scenario.name}:`, error);
  }
}
for (const server of servers) server.kill("SIGTERM");
rmSync(folder, { recursive: true, force: true });
process.exit(failed ? 1 : 0);
