// A home of its own for a run of the app in a test: its folders, the
// stand-in's simulators, no session bus, neither this computer's adb server,
// its emulators' files nor its usbmuxd, and none of the variables that would tie it to another
// run; loopback ports held for it; a wait on a condition; the app run
// headless with its live stream on.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

// Where the app finds adb's server: a port of this program's own that takes
// each connection and closes it at once. A user's server on 5037 would list
// the user's phones, and one the app started where it found none would
// outlive the test; adb's clients fail here instead. A run that gives the
// app a server of its own names that one.
const noADBServer = createServer((connection) => connection.destroy());
await new Promise((resolve, reject) => {
  noADBServer.once("error", reject);
  noADBServer.listen(0, "127.0.0.1", resolve);
});
noADBServer.unref();

export function appHome(appPath, prefix) {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  const env = { ...process.env };
  for (const key of ["TOLVANE_MCP_ENDPOINT_FILE", "TOLVANE_HEADLESS_PARENT", "TOLVANE_APP", "TOLVANE_MCP_TOKEN",
                     "ANDROID_ADB_SERVER_ADDRESS", "ADB_SERVER_SOCKET", "ANDROID_AVD_HOME", "ANDROID_USER_HOME"])
    delete env[key];
  Object.assign(env, {
    HOME: join(folder, "home"),
    XDG_DATA_HOME: join(folder, "data"),
    XDG_CONFIG_HOME: join(folder, "config"),
    XDG_STATE_HOME: join(folder, "state"),
    XDG_CACHE_HOME: join(folder, "cache"),
    TOLVANE_SIM_HOME: join(folder, "sims"),
    TOLVANE_XCRUN: join(dirname(appPath), "xcrun"),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(folder, "no-bus")}`,
    ANDROID_ADB_SERVER_PORT: String(noADBServer.address().port),
    // An adb server the app starts again looks for no emulators of this computer.
    ADB_EMU: "0",
    USBMUXD_SOCKET_ADDRESS: join(folder, "no-usbmuxd"),
    // Nor this computer's emulators' files: their discovery files lie in the
    // runtime folder, their AVDs in the home's.
    XDG_RUNTIME_DIR: join(folder, "run"),
  });
  mkdirSync(env.HOME, { recursive: true });
  mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  return { folder, env };
}

// A loopback port that nobody else gets until release(), for the app to be
// told before it listens (it takes no port below 1024, so never 0). A port
// merely found free and let go could be taken by any connection on the
// machine before the app binds it. Node can't leave a socket bound without
// listening, so the hold is a connection to a listener on a port the system
// picked, the listener closed at once: the connection's accepted end stays
// on the port, which the system then hands to no outgoing connection and to
// no other bind, while the app's listener, which reuses addresses, still
// binds and listens there. The hold keeps nothing running.
export function holdPort() {
  return new Promise((resolve, reject) => {
    const listener = createServer();
    listener.once("error", reject);
    const ends = [];
    listener.once("connection", (accepted) => {
      listener.close();
      ends.push(accepted);
      for (const end of ends) {
        end.on("error", () => {});
        end.unref();
      }
      resolve({ port: accepted.localPort, release: () => ends.forEach((end) => end.destroy()) });
    });
    listener.listen(0, "127.0.0.1", () => {
      ends.push(connect(listener.address().port, "127.0.0.1").once("error", reject));
    });
  });
}

// Whether the recorder has begun the movie it will save as `movie`: from its
// first picture on it writes beside it under a hidden name, and moves the
// finished movie into place.
export function recordingBegun(movie) {
  const partial = `.${basename(movie)}.`;
  try {
    return readdirSync(dirname(movie)).some((name) => name.startsWith(partial) && name.endsWith(".partial"));
  } catch {
    return false;
  }
}

// What check() answers once it is truthy, asked again until then; fails
// after `seconds`, naming `what` it waited for. With `unless`, it fails as
// soon as the contrary shows instead: unless() answers what shows (a truthy
// text) when it does. Each look asks unless() first and check() after it,
// so a wanted state that comes with the contrary's sign counts as come.
//
//   await until(async () => (await listing()).includes("running"), 60, "the device listed running",
//     async () => /Can't Connect/.exec(await listing())?.[0]);
export async function until(check, seconds = 60, what = "", unless = null) {
  const start = Date.now();
  const deadline = start + seconds * 1000;
  const awaited = what ? ` for ${what}` : "";
  for (;;) {
    const against = unless ? await unless() : null;
    const result = await check();
    if (result) return result;
    if (against)
      throw new Error(`waiting${awaited}, the contrary came instead after ${Date.now() - start} ms: ${against}`);
    if (Date.now() > deadline) throw new Error(`timed out waiting${awaited} (${seconds} s)`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// Whatever a run left behind, after a failure as after success: the client,
// the app (its own pid, and the terminal helper that started it), the
// simulator the run booted, the ports held for it, and the home.
export async function endAppRun({ client, appPid, app, udid, env, folder, ports = [] }) {
  try {
    await client?.close();
  } catch {
    // already gone
  }
  if (appPid) {
    try {
      process.kill(appPid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  if (app) app.kill("SIGKILL");
  // A killed app still writes into its home until it has actually ended.
  if (appPid) await until(() => !isRunning(appPid), 20).catch(() => {});
  if (udid) {
    try {
      execFileSync(env.TOLVANE_XCRUN, ["simctl", "shutdown", udid], { env, timeout: 60000 });
    } catch {
      // not booted
    }
  }
  for (const held of ports) held?.release();
  // What the app started may still be ending and writing into its home.
  rmSync(folder, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
}

// Whether the process still runs: one that has ended and waits to be
// reaped counts as ended.
export function isRunning(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

// Every JSON line the app's console printed, and a wait for one of a kind.
function consoleOf(child) {
  const events = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    try {
      events.push(JSON.parse(line));
    } catch {
      // not an event
    }
  });
  return async (kind) => {
    const deadline = Date.now() + 90000;
    for (;;) {
      const found = events.find((event) => event.event === kind);
      if (found) return found;
      if (Date.now() > deadline) throw new Error(`no ${kind} line:\n${JSON.stringify(events)}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
}

// A tool's whole answer (`call`) and its text, failing on an error answer
// (`text`), through the run's client, each waiting up to `timeout` ms.
function addCalls(run, timeout) {
  run.call = (name, args = {}) => run.client.callTool({ name, arguments: args }, undefined, { timeout });
  run.text = async (name, args = {}) => {
    const answer = await run.call(name, args);
    if (answer.isError) throw new Error(`${name} failed: ${texts(answer)}`);
    return texts(answer);
  };
}

export const texts = (answer) =>
  answer.content.filter((piece) => piece.type === "text").map((piece) => piece.text).join("\n");

// A tool's answer text through `call`, which must not be an error.
export const succeeding = (call) => async (name, args = {}) => {
  const answer = await call(name, args);
  assert.ok(!answer.isError, `${name} failed: ${texts(answer)}`);
  return texts(answer);
};

// The app run headless at a terminal (pty-run) in a home of its own, with
// its live stream switched on in its settings on a held port under a fixed
// link token, and the official MCP client connected to it. The run is what
// endAppRun takes (set `udid` on it for a simulator to shut down) and also
// has `exited` (the app's end), `call` (a tool's whole answer), `text` (a
// tool's text, failing on an error answer), `streamOrigin` (the stream
// server's "http://127.0.0.1:port") and `token`.
export async function startStreamingApp(appPath, ptyRun, prefix) {
  const { folder, env } = appHome(appPath, prefix);
  const run = { folder, env, ports: [] };
  try {
    run.ports.push(await holdPort(), await holdPort());
    const [mcpPort, streamPort] = run.ports.map((held) => held.port);
    run.token = "5f".repeat(24);
    run.streamOrigin = `http://127.0.0.1:${streamPort}`;
    mkdirSync(join(env.XDG_CONFIG_HOME, "Tolvane"), { recursive: true });
    writeFileSync(
      join(env.XDG_CONFIG_HOME, "Tolvane", "defaults.json"),
      JSON.stringify({ liveStream: true, liveStreamPort: streamPort, liveStreamToken: run.token }),
    );
    run.app = spawn(ptyRun, [appPath, "--headless", "--json", "--port", String(mcpPort)], {
      env,
      stdio: ["pipe", "pipe", "inherit"],
    });
    run.exited = new Promise((resolve) => run.app.on("exit", (code, signal) => resolve({ code, signal })));
    const next = consoleOf(run.app);
    run.appPid = (await next("started")).pid;
    const ready = await next("mcp_ready");

    run.client = new Client({ name: prefix, version: "1.0.0" });
    const endpoint = JSON.parse(readFileSync(join(env.XDG_DATA_HOME, "Tolvane", "mcp.json"), "utf8"));
    await run.client.connect(
      new StreamableHTTPClientTransport(new URL(ready.url), {
        requestInit: { headers: { Authorization: `Bearer ${endpoint.token}` } },
      }),
    );
    addCalls(run, 120000);
    return run;
  } catch (error) {
    await endAppRun(run);
    throw error;
  }
}

// The app run headless at a terminal (pty-run) with the environment given,
// on a held port, and the official MCP client connected to it once its
// endpoint file is written; `run` ({ folder, env, ports }) gains what
// endAppRun takes and `call` and `text` as startStreamingApp's. Each JSON
// line of the app's console goes to `onEvent`.
export async function startHeadlessApp(run, appPath, ptyRun, onEvent = () => {}) {
  const held = await holdPort();
  run.ports.push(held);
  run.app = spawn(ptyRun, [appPath, "--headless", "--json", "--port", String(held.port)], {
    env: run.env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  createInterface({ input: run.app.stdout }).on("line", (line) => {
    let event;
    try {
      event = JSON.parse(line);
    } catch {
      return;  // not an event
    }
    if (event.event === "started") run.appPid = event.pid;
    onEvent(event);
  });
  const endpointFile = join(run.env.XDG_DATA_HOME, "Tolvane", "mcp.json");
  const endpoint = await until(() => {
    try {
      const read = JSON.parse(readFileSync(endpointFile, "utf8"));
      return read.enabled && read.url ? read : null;
    } catch {
      return null;
    }
  }, 90);
  run.client = new Client({ name: basename(run.folder), version: "1.0.0" });
  await run.client.connect(
    new StreamableHTTPClientTransport(new URL(endpoint.url), {
      requestInit: { headers: { Authorization: `Bearer ${endpoint.token}` } },
    }),
  );
  addCalls(run, 240000);
}
