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
import { existsSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { endAppRun, recordingBegun, startStreamingApp, until } from "./app-home.mjs";

const [appPath, ptyRun] = process.argv.slice(2);
if (!appPath || !ptyRun) {
  console.error("usage: node app-live-stream.mjs <Tolvane> <pty-run>");
  process.exit(2);
}

const run = await startStreamingApp(appPath, ptyRun, "tolvane-stream-");
try {
  const { env, text, token } = run;
  const made = await text("start_simulator", { model: "iPhone 17", name: "Stream Phone" });
  const udid = (run.udid = made.match(/udid ([0-9A-F-]+)\) is running/)?.[1]);
  assert.ok(udid, made);

  // 1. The index, under the token only.
  const base = run.streamOrigin;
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
  await run.client.close();
  run.client = undefined;
  process.kill(run.appPid, "SIGINT");
  assert.deepEqual(await run.exited, { code: 0, signal: null });
  await assert.rejects(fetch(`${base}/${token}/`));
  run.app = undefined;
  run.appPid = undefined;
} finally {
  await endAppRun(run);
}
