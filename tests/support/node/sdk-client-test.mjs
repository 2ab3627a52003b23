// Drives the app's MCP endpoint with the official MCP client: starts the
// test server given on the command line, initializes, lists the tools,
// calls one, calls an unknown one, and ends the session. Exits 0 when every
// check holds; prints what failed otherwise.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import assert from "node:assert/strict";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const EXPECTED_TOOLS = [
  "list_devices", "start_simulator", "shut_down_simulator", "select_device", "stop_mirroring", "start_mirroring",
  "reconnect_device", "unpair_device", "remove_device", "get_device_info", "take_screenshot", "save_screenshot",
  "start_recording", "stop_recording", "get_foreground_app", "list_elements", "view_hierarchy", "tap", "tap_text",
  "double_tap", "long_press", "swipe", "scroll", "scroll_to", "drag", "draw", "pinch", "two_finger_gesture",
  "set_slider", "type_text", "fill", "press_key", "hide_keyboard", "press_button", "system_gesture", "go_back",
  "rotate", "fold", "turn_crown", "set_appearance", "set_accessibility", "set_language", "set_volume",
  "set_connectivity", "set_status_bar", "list_apps", "launch_app", "list_processes", "terminate_app", "install_app",
  "uninstall_app", "open_settings", "open_url", "build_and_run", "set_location", "clear_location", "get_clipboard",
  "set_clipboard", "list_crashes", "get_crash", "download_app_container", "list_webviews", "inspect_webview_element",
  "open_web_inspector", "app_files", "get_device_log", "request_human_action", "set_automation", "handle_alert",
  "wait_for", "wait", "report_bug", "get_app_info", "set_app_settings", "list_projects", "manage_emulator",
  "export_diagnostics", "canvas", "batch_commands",
];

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
