// The app itself, run without a window with its live stream switched on in
// its settings, and a simulator an agent starts:
//   1. the stream's index answers under the link token only, and lists the
//      running phone;
//   2. a browser's playlist request opens the phone's stream, whose
//      segments are fragmented MP4 made from the phone's own screen;
//   3. an agent records the phone's screen into a movie FFmpeg can read;
//   4. SIGINT ends the run with status 0, and the stream no longer answers.
//
//   node app-live-stream.mjs <Tolvane> <pty-run>
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { appHome, endAppRun, holdPort, recordingBegun, until } from "./app-home.mjs";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const [appPath, ptyRun] = process.argv.slice(2);
if (!appPath || !ptyRun) {
  console.error("usage: node app-live-stream.mjs <Tolvane> <pty-run>");
  process.exit(2);
}

const { folder, env } = appHome(appPath, "tolvane-stream-");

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

const texts = (answer) => answer.content.filter((piece) => piece.type === "text").map((piece) => piece.text).join("\n");

let app;
let appPid;
let client;
let udid;
const ports = [];
try {
  ports.push(await holdPort(), await holdPort());
  const [mcpPort, streamPort] = ports.map((held) => held.port);
  const token = "5f".repeat(24);
  mkdirSync(join(env.XDG_CONFIG_HOME, "Tolvane"), { recursive: true });
  writeFileSync(
    join(env.XDG_CONFIG_HOME, "Tolvane", "defaults.json"),
    JSON.stringify({ liveStream: true, liveStreamPort: streamPort, liveStreamToken: token }),
  );
  app = spawn(ptyRun, [appPath, "--headless", "--json", "--port", String(mcpPort)], {
    env,
    stdio: ["pipe", "pipe", "inherit"],
  });
  const exited = new Promise((resolve) => app.on("exit", (code, signal) => resolve({ code, signal })));
  const next = consoleOf(app);
  appPid = (await next("started")).pid;
  const ready = await next("mcp_ready");

  client = new Client({ name: "app-live-stream", version: "1.0.0" });
  const endpoint = JSON.parse(readFileSync(join(env.XDG_DATA_HOME, "Tolvane", "mcp.json"), "utf8"));
  await client.connect(
    new StreamableHTTPClientTransport(new URL(ready.url), {
      requestInit: { headers: { Authorization: `Bearer ${endpoint.token}` } },
    }),
  );
  const text = async (name, args = {}) => {
    const answer = await client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
    assert.ok(!answer.isError, `${name} failed: ${texts(answer)}`);
    return texts(answer);
  };
  const made = await text("start_simulator", { model: "iPhone 17", name: "Stream Phone" });
  udid = made.match(/udid ([0-9A-F-]+)\) is running/)?.[1];
  assert.ok(udid, made);

  // 1. The index, under the token only.
  const base = `http://127.0.0.1:${streamPort}`;
  const index = await fetch(`${base}/${token}/`);
  assert.equal(index.status, 200);
  assert.match(await index.text(), new RegExp(`<a href="\\./${udid}/">Stream Phone</a>`));
  assert.equal((await fetch(`${base}/${"0".repeat(48)}/`)).status, 404);
  assert.equal((await fetch(`${base}/`)).status, 404);

  // 2. A playlist request opens the phone's stream; its segments follow.
  const playlist = await fetch(`${base}/${token}/${udid}/index.m3u8`);
  const listing = await playlist.text();
  assert.equal(playlist.status, 200, listing);
  assert.equal(playlist.headers.get("content-type"), "application/vnd.apple.mpegurl");
  const first = listing.split("\n").find((line) => /^[0-9a-f]+-\d+\.m4s$/.test(line));
  assert.ok(first, listing);
  const segment = new Uint8Array(await (await fetch(`${base}/${token}/${udid}/${first}`)).arrayBuffer());
  assert.ok(segment.length > 8 && Buffer.from(segment.subarray(4, 8)).toString("latin1") === "moof", "a fragmented-MP4 media segment");

  // 3. A recording of the phone's screen. The movie is written beside its
  // destination under a hidden name and moved into place when it ends; that
  // file appears once the first picture reached the recorder (starting asks
  // the phone for one), and only then has stopping a movie to save.
  const recording = await text("start_recording");
  assert.match(recording, /^Recording Stream Phone to /);
  const recorded = recording.match(/^Recording Stream Phone to (.+)\. Call stop_recording to save it\.$/)?.[1];
  assert.ok(recorded, recording);
  await until(() => recordingBegun(recorded));
  assert.ok(!existsSync(recorded), "nothing under the movie's name while it is written");
  const saved = await text("stop_recording");
  const movie = saved.match(/\): (.+)$/)?.[1];
  assert.ok(movie && existsSync(movie), saved);
  assert.ok(statSync(movie).size > 0);
  assert.equal(dirname(movie), join(env.HOME, "Videos", "Tolvane"));

  // 4. SIGINT: the run ends with 0 and the stream is gone.
  await client.close();
  client = undefined;
  process.kill(appPid, "SIGINT");
  assert.deepEqual(await exited, { code: 0, signal: null });
  await assert.rejects(fetch(`${base}/${token}/`));
  app = undefined;
  appPid = undefined;
} finally {
  await endAppRun({ client, appPid, app, udid, env, folder, ports });
}
