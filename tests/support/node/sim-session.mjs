// A booted virtual simulator behind the tool server, driven by the official
// MCP client: makes a simulator folder of its own, creates and boots a
// simulator there through the stand-in xcrun beside the server program,
// starts `mcp-test-server --sim-home` on it and connects. Scenario scripts
// use it as
//
//   import { withSimSession } from "./sim-session.mjs";
//   await withSimSession(process.argv[2], async (session) => { ... });
//
// and exit 0 when every check holds.
//
// With `{ approvals: true }` the server asks before risky calls as the
// headless app does; a scenario reads each request with
// `await session.nextApproval()` ({ tool, summary, ... }) and answers the
// oldest with `session.answerApproval("allow" | "always" | "deny")`.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { until as pollUntil } from "./app-home.mjs";

export const IPHONE = "com.apple.CoreSimulator.SimDeviceType.iPhone-17";
export const IOS = "com.apple.CoreSimulator.SimRuntime.iOS-27-0";

export class SimSession {
  constructor(serverPath, home, { approvals = false } = {}) {
    this.serverPath = serverPath;
    this.home = home;
    this.approvals = approvals;
    // Approval requests printed by the server and not yet taken, and the
    // scenario's waits for the next one.
    this.approvalEvents = [];
    this.approvalWaiters = [];
    this.env = { ...process.env, TOLVANE_SIM_HOME: home, TOLVANE_XCRUN: join(dirname(serverPath), "xcrun") };
  }

  // Runs the stand-in xcrun with these words; its standard output, trimmed.
  xcrun(words) {
    return execFileSync(this.env.TOLVANE_XCRUN, words, { env: this.env, encoding: "utf8", timeout: 60000 }).trim();
  }

  // A new simulator's UDID, booted unless `boot` is false.
  createSimulator(name, { deviceType = IPHONE, runtime = IOS, boot = true } = {}) {
    const udid = this.xcrun(["simctl", "create", name, deviceType, runtime]);
    if (boot) this.xcrun(["simctl", "boot", udid]);
    return udid;
  }

  // Locks a booted simulator as a user who set a passcode and pressed the
  // lock button finds it: asleep, waking to its Lock Screen, Home bringing
  // up the passcode keypad, only the passcode opening it. The passcode goes
  // into the device's runtime/passcode.json (mode 0600), on no command line.
  // With a passcode it resolves once the stand-in reports the device locked;
  // with null the device shows a Lock Screen that Home opens.
  async lockSimulator(udid, passcode) {
    const runtime = join(this.home, "devices", udid, "runtime");
    const temporary = join(runtime, ".passcode.json.new");
    rmSync(temporary, { force: true });
    writeFileSync(temporary, JSON.stringify({ passcode, request: Date.now() }), { mode: 0o600 });
    renameSync(temporary, join(runtime, "passcode.json"));
    if (passcode !== null) await this.until(() => this.reportsLocked(udid), 10);
  }

  // Whether the stand-in reports the simulator locked by its passcode.
  reportsLocked(udid) {
    const path = join(this.home, "devices", udid, "runtime", "lockstate.json");
    return existsSync(path) && JSON.parse(readFileSync(path, "utf8")).locked === true;
  }

  // `handoffs`: steps handed to the user come out as events (nextEvent) and
  // are answered with answerHandoff.
  async start({ handoffs = false } = {}) {
    const token = "sim-session-token";
    const words = ["--sim-home", this.home, ...(this.approvals ? ["--approvals"] : [])];
    if (handoffs) words.push("--handoffs");
    this.server = spawn(this.serverPath, words, {
      env: { ...this.env, TOLVANE_MCP_TOKEN: token },
      stdio: ["pipe", "pipe", "inherit"],
    });
    this.exited = new Promise((resolve) => this.server.on("exit", (code, signal) => resolve({ code, signal })));
    this.events = [];
    this.eventWaiters = [];
    const lines = createInterface({ input: this.server.stdout });
    const firstLine = await new Promise((resolve, reject) => {
      lines.once("line", resolve);
      this.server.once("exit", () => reject(new Error("the tool server ended before it listened")));
    });
    lines.on("line", (line) => this.serverLine(line));
    const transport = new StreamableHTTPClientTransport(new URL(firstLine.trim()), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
    this.client = new Client({ name: "sim-session", version: "1.0.0" });
    await this.client.connect(transport);
  }

  // One line the server printed after its address: approval requests are
  // kept for nextApproval(), other JSON event lines ({"event": …}) for
  // nextEvent(); anything else is left alone.
  serverLine(line) {
    let event;
    try {
      event = JSON.parse(line);
    } catch {
      return;
    }
    if (!event || typeof event.event !== "string") return;
    if (event.event !== "approval") {
      this.events.push(event);
      for (const waiter of this.eventWaiters.splice(0)) waiter();
      return;
    }
    const waiter = this.approvalWaiters.shift();
    if (waiter) waiter.resolve(event);
    else this.approvalEvents.push(event);
  }

  // The next approval request the server asked (oldest first):
  // { tool, summary, id, title, ... }. Fails after `seconds`.
  nextApproval(seconds = 60) {
    if (!this.approvals) throw new Error("this session runs without approvals");
    const waiting = this.approvalEvents.shift();
    if (waiting) return Promise.resolve(waiting);
    return new Promise((resolve, reject) => {
      const waiter = { resolve: (event) => (clearTimeout(timer), resolve(event)) };
      const timer = setTimeout(() => {
        this.approvalWaiters = this.approvalWaiters.filter((w) => w !== waiter);
        reject(new Error(`no approval request within ${seconds} s`));
      }, seconds * 1000);
      this.approvalWaiters.push(waiter);
    });
  }

  // Answers the oldest waiting request: "allow" (once), "always" or "deny".
  answerApproval(answer) {
    if (!["allow", "always", "deny"].includes(answer)) throw new Error(`not an approval answer: ${answer}`);
    this.server.stdin.write(`${answer}\n`);
  }

  // The next event of this kind not yet taken, waiting up to `seconds`.
  async nextEvent(kind, seconds = 60) {
    const deadline = Date.now() + seconds * 1000;
    for (;;) {
      const index = this.events.findIndex((event) => event.event === kind);
      if (index >= 0) return this.events.splice(index, 1)[0];
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`no ${kind} event came`);
      await new Promise((resolve) => {
        const timer = setTimeout(resolve, left);
        this.eventWaiters.push(() => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
  }

  // Answers the oldest open hand-off as the user: "done" or "dismiss".
  answerHandoff(word) {
    this.server.stdin.write(`${word}\n`);
  }

  // The whole answer of a tool call (content, isError, structuredContent).
  async callTool(name, args = {}) {
    return this.client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
  }

  // The answer's text pieces joined by line breaks; throws when the call failed.
  async text(name, args = {}) {
    const answer = await this.callTool(name, args);
    const text = answer.content.filter((piece) => piece.type === "text").map((piece) => piece.text).join("\n");
    if (answer.isError) throw new Error(`${name} failed: ${text}`);
    return text;
  }

  // The error text of a call that must fail; throws when it succeeded.
  async failure(name, args = {}) {
    const answer = await this.callTool(name, args);
    const text = answer.content.filter((piece) => piece.type === "text").map((piece) => piece.text).join("\n");
    if (!answer.isError) throw new Error(`${name} should have failed but answered: ${text}`);
    return text;
  }

  // The error text and code of a call that must fail ({ text, code }).
  async refusal(name, args = {}) {
    const answer = await this.callTool(name, args);
    const text = answer.content.filter((piece) => piece.type === "text").map((piece) => piece.text).join("\n");
    if (!answer.isError) throw new Error(`${name} should have failed but answered: ${text}`);
    return { text, code: answer.structuredContent?.error?.code };
  }

  // Polls `check` (async, truthy when done) every 200 ms for up to `seconds`.
  until(check, seconds = 30) {
    return pollUntil(check, seconds);
  }

  async stop() {
    try {
      await this.client?.close();
    } finally {
      this.server?.stdin.end();
      const ended = this.server ? await this.exited : { code: 0 };
      if (ended.code !== 0) throw new Error(`the tool server ended with ${JSON.stringify(ended)}`);
    }
  }
}

// Runs `scenario(session)` against a fresh folder with one booted iPhone
// (its UDID in session.phone) unless `boot` is false, with the server asking
// before risky calls when `approvals` is true; exits the process 0
// when it passes, 1 with the failure otherwise.
export async function withSimSession(
  serverPath,
  scenario,
  { phone = "Test Phone", boot = true, approvals = false, handoffs = false } = {},
) {
  if (!serverPath) {
    console.error("usage: node <scenario>.mjs <mcp-test-server>");
    process.exit(2);
  }
  const home = mkdtempSync(join(tmpdir(), "tolvane-sim-session-"));
  const session = new SimSession(serverPath, home, { approvals });
  let failed = false;
  try {
    if (phone) session.phone = session.createSimulator(phone, { boot });
    await session.start({ handoffs });
    await scenario(session);
  } catch (error) {
    failed = true;
    console.error(error);
  }
  try {
    await session.stop();
  } catch (error) {
    failed = true;
    console.error(error);
  }
  try {
    for (const udid of session.phone ? [session.phone] : []) session.xcrun(["simctl", "shutdown", udid]);
  } catch {
    // already shut down
  }
  // A simulator's process may still be writing its last files as it ends:
  // the removal is tried again a few times, and a home that stays is left to
  // the system's temporary folder rather than failing a scenario that passed.
  try {
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  } catch (error) {
    console.error(`left ${home}: ${error.message}`);
  }
  process.exit(failed ? 1 : 0);
}
