// The app itself, run without a window as a person runs it from a terminal
// (pty-run gives it one), with a home of its own and the stand-in's
// simulators:
//   1. it prints its start and, once its MCP server listens, the address;
//      the endpoint file (the user's own, mode 0600) names it, enabled;
//   2. the official client, with the file's token, starts a simulator by
//      model and acts on it: listing, screenshot, elements, tap and typing
//      change what the device itself answers (read until it does: the app
//      draws in its own time);
//   3. the stdio bridge reaches the same app through the endpoint file;
//   4. install_app asks first: the request shows on the console and "n"
//      typed at its terminal declines it;
//   5. SIGINT ends the run with status 0 and the file says it is off.
// Prints the time from start to the MCP server's line.
//
//   node app-headless.mjs <Tolvane> <pty-run> <tolvane>
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { appHome, endAppRun, holdPort, until } from "./app-home.mjs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";

const [appPath, ptyRun, bridgePath] = process.argv.slice(2);
if (!appPath || !ptyRun || !bridgePath) {
  console.error("usage: node app-headless.mjs <Tolvane> <pty-run> <tolvane>");
  process.exit(2);
}

const { folder, env } = appHome(appPath, "tolvane-app-");
const endpointFile = join(env.XDG_DATA_HOME, "Tolvane", "mcp.json");

function xcrun(words) {
  return execFileSync(env.TOLVANE_XCRUN, words, { env, encoding: "utf8", timeout: 60000 }).trim();
}

// The app's console: every JSON line it printed, and waits for the next of a kind.
class Console {
  constructor(child) {
    this.events = [];
    this.waiters = [];
    createInterface({ input: child.stdout }).on("line", (line) => {
      let event;
      try {
        event = JSON.parse(line);
      } catch {
        return;
      }
      this.events.push(event);
      for (const wake of this.waiters.splice(0)) wake();
    });
  }
  async next(kind, check = () => true, seconds = 90) {
    const deadline = Date.now() + seconds * 1000;
    for (;;) {
      const found = this.events.find((event) => event.event === kind && check(event) && !event.taken);
      if (found) {
        found.taken = true;
        return found;
      }
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`the console printed no ${kind} line:\n${JSON.stringify(this.events, null, 1)}`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.waiters.push(() => (clearTimeout(timer), resolve()));
      });
    }
  }
}

function texts(answer) {
  return answer.content.filter((piece) => piece.type === "text").map((piece) => piece.text).join("\n");
}

let app;
let appPid;
let client;
let udid;
let held;
try {
  held = await holdPort();
  const { port } = held;
  const launched = performance.now();
  app = spawn(ptyRun, [appPath, "--headless", "--json", "--port", String(port)], {
    env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => app.on("exit", (code, signal) => resolve({ code, signal })));
  const console_ = new Console(app);

  // 1. Start, address, endpoint file.
  const started = await console_.next("started");
  appPid = started.pid;
  const ready = await console_.next("mcp_ready");
  console.log(`start to mcp_ready: ${Math.round(performance.now() - launched)} ms`);
  assert.equal(ready.url, `http://127.0.0.1:${port}/mcp`);
  assert.equal(statSync(endpointFile).mode & 0o777, 0o600);
  assert.equal(statSync(dirname(endpointFile)).mode & 0o777, 0o700);
  const endpoint = JSON.parse(readFileSync(endpointFile, "utf8"));
  assert.equal(endpoint.enabled, true);
  assert.equal(endpoint.port, port);
  assert.match(endpoint.token, /^[0-9a-f]{64}$/);

  // 2. The official client drives a simulator it starts.
  client = new Client({ name: "app-headless", version: "1.0.0" });
  await client.connect(
    new StreamableHTTPClientTransport(new URL(ready.url), {
      requestInit: { headers: { Authorization: `Bearer ${endpoint.token}` } },
    }),
  );
  const call = async (name, args = {}) => client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
  const text = async (name, args = {}) => {
    const answer = await call(name, args);
    assert.ok(!answer.isError, `${name} failed: ${texts(answer)}`);
    return texts(answer);
  };

  const made = await text("start_simulator", { model: "iPhone 17", name: "App Phone" });
  udid = made.match(/^App Phone \(iOS [\d.]+, udid ([0-9A-F-]+)\) is running/)?.[1];
  assert.ok(udid, made);
  assert.match(await text("list_devices"), new RegExp(`App Phone — .*udid ${udid}, running`));
  const shown = await console_.next("device", (event) => event.udid === udid);
  assert.equal(shown.name, "App Phone");
  await console_.next("call", (event) => event.tool === "start_simulator");

  const screenshot = await call("take_screenshot");
  assert.ok(!screenshot.isError, texts(screenshot));
  assert.ok(screenshot.content.some((piece) => piece.type === "image"), "the screenshot answer holds a picture");

  xcrun(["simctl", "launch", udid, "com.vantorel.tolvane.testapp"]);
  const listing = await until(async () => {
    const answer = await call("list_elements");
    const listed = texts(answer);
    return !answer.isError && /TextField "Name"/.test(listed) && /Button "Count"/.test(listed) ? listed : null;
  });
  const count = (rows) => Number(rows.match(/Button "Count"[^\n]*?value="(\d+)"/)?.[1] ?? "0");
  const before = count(listing);
  // The tap is judged by what the device reads after it: its answer's
  // reading is taken once the screen has been quiet a moment, and on a
  // loaded machine the app may draw the new count only after that.
  const tapped = await text("tap", { x: 201, y: 145, then: "elements" });
  assert.match(tapped, /^Tapped \(201, 145\)\.\nScreen after \(/, tapped);
  const counted = async () => count(await text("list_elements"));
  await until(async () => (await counted()) === before + 1, 30, `the count at ${before + 1}`,
              async () => { const now = await counted(); return now > before + 1 ? `the count at ${now}` : null; });

  const field = listing.split("\n").find((line) => /^\s*~?\s*e\d+ TextField "Name"/.test(line));
  await text("tap", { ref: field.trim().split(" ")[0] });
  await until(async () => /TextField "Name"[^\n]* focused/.test(await text("list_elements")));
  assert.match(await text("type_text", { text: "Orchard 7", clear: true }), /typed 9 characters/);
  await until(async () => /TextField "Name"[^\n]*value="Orchard 7"/.test(await text("list_elements")), 30,
              "the field to read Orchard 7");

  // 3. The stdio bridge finds the same app through the endpoint file.
  const bridge = new Client({ name: "app-headless-bridge", version: "1.0.0" });
  await bridge.connect(new StdioClientTransport({ command: bridgePath, args: [], env, stderr: "inherit" }));
  const tools = (await bridge.listTools()).tools.map((tool) => tool.name);
  assert.ok(tools.includes("tap") && tools.includes("list_devices"), tools.join(", "));
  const viaBridge = await bridge.callTool({ name: "list_devices", arguments: {} });
  assert.match(texts(viaBridge), new RegExp(`App Phone — .*udid ${udid}`));
  await bridge.close();

  // 4. An approval on the console, declined at its terminal.
  const bundle = join(folder, "Orchard.app");
  mkdirSync(bundle, { recursive: true });
  writeFileSync(
    join(bundle, "Info.plist"),
    `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>com.example.orchard</string>
<key>CFBundleName</key><string>Orchard</string>
<key>CFBundleExecutable</key><string>Orchard</string>
</dict></plist>
`,
  );
  const install = call("install_app", { path: bundle });
  const asked = await console_.next("approval");
  assert.equal(asked.tool, "install_app");
  assert.equal(asked.title, "An agent asks to install an app");
  app.stdin.write("n\n");
  const declined = await install;
  assert.ok(declined.isError);
  assert.equal(texts(declined), "Error: The user declined install_app. Don't retry; ask the user how to proceed.");
  const answered = await console_.next("approval_answered");
  assert.equal(answered.answer, "denied");

  // 5. SIGINT: the run ends with 0, and the endpoint file says it is off.
  await client.close();
  client = undefined;
  process.kill(started.pid, "SIGINT");
  assert.deepEqual(await exited, { code: 0, signal: null });
  assert.equal(console_.events.at(-1).event, "quit");
  assert.equal(JSON.parse(readFileSync(endpointFile, "utf8")).enabled, false);
  app = undefined;
  appPid = undefined;
} finally {
  await endAppRun({ client, appPid, app, udid, env, folder, ports: [held] });
}
