// An adb and mirroring client written by others (@yume-chan/adb through
// @yume-chan/adb-server-node-tcp, @yume-chan/scrcpy and
// @yume-chan/adb-scrcpy) drives a virtual Android phone behind Debian's adb
// server, as it drives a real phone: the features its banner offers, the
// shell, the file service's second versions (stat, lstat, push with a time,
// readdir, pull), the framebuffer, adb reverse, and the phone's mirroring
// server reached through a reverse tunnel, with video, a tap and typed
// text, and through the forward tunnel with the client's defaults (audio
// on). Each effect is judged by the client's own answers and the phone's
// own state (its UI Automator dump, its shell, its screencap).
import assert from "node:assert/strict";
import { symlinkSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { Adb, AdbReverseError, AdbServerClient, LinuxFileType } from "@yume-chan/adb";
import { AdbScrcpyClient, AdbScrcpyOptionsLatest } from "@yume-chan/adb-scrcpy";
import { AdbServerNodeTcpConnector } from "@yume-chan/adb-server-node-tcp";
import { AndroidMotionEventAction, DefaultServerPath, ScrcpyPointerId, ScrcpyVideoCodecId } from "@yume-chan/scrcpy";
import { screenNodes, startVirtualPhone, until } from "./android-phone.mjs";
import { decodePNG } from "./png.mjs";

const phone = await startVirtualPhone(process.argv[2]);
const APP = "com.vantorel.tolvane.testapp";

// The adb server the test started, never the default one.
const connector = new AdbServerNodeTcpConnector({ host: "127.0.0.1", port: phone.port });
const server = new AdbServerClient(connector);
const adb = await server.createAdb({ serial: phone.serial });
assert.ok(adb instanceof Adb);

const bytesOf = (text) => new TextEncoder().encode(text);
const streamOf = (bytes) => new ReadableStream({ start(controller) { controller.enqueue(bytes); controller.close(); } });
async function readAll(stream) {
  const chunks = [];
  for await (const chunk of stream) chunks.push(Buffer.from(chunk));
  return Buffer.concat(chunks);
}

// The banner offers what an Android 15 phone's does for what this one
// serves, and no compression it cannot take.
const features = adb.banner.features;
for (const feature of ["shell_v2", "cmd", "stat_v2", "ls_v2", "fixed_push_mkdir", "sendrecv_v2", "sendrecv_v2_dry_run_send"])
  assert.ok(features.includes(feature), `${feature} in ${features}`);
for (const feature of ["sendrecv_v2_brotli", "sendrecv_v2_lz4", "sendrecv_v2_zstd"])
  assert.ok(!features.includes(feature), `${feature} is not offered`);
// The adb server gives the model as its device list does.
assert.equal(adb.banner.model, "Pixel_9");

// The shell: output, errors and the exit status apart.
const shell = await adb.subprocess.shellProtocol.spawnWaitText("echo out; nosuchcommand; exit 3");
assert.deepEqual(shell, { stdout: "out\n", stderr: "/system/bin/sh: nosuchcommand: inaccessible or not found\n", exitCode: 3 });
assert.equal((await adb.subprocess.shellProtocol.spawnWaitText(["getprop", "ro.build.version.sdk"])).stdout, "35\n");

// The file service: stat and lstat of a folder, a file and a link, a push whose
// time stays, readdir and pull.
const sync = await adb.sync();
assert.ok(sync.supportsStat && sync.supportsListV2 && sync.supportsSendReceiveV2);
const folder = await sync.stat("/sdcard");
assert.equal(folder.type, LinuxFileType.Directory);
assert.equal((await sync.lstat("/sdcard/Download")).type, LinuxFileType.Directory);
await assert.rejects(sync.stat("/sdcard/nothing-here"), /ENOENT/);

const pushedAt = 1600000000;
const content = bytesOf("notes from the other client\n");
await sync.write({ filename: "/sdcard/Download/notes.txt", file: streamOf(content), mtime: pushedAt, permission: 0o640 });
const file = await sync.stat("/sdcard/Download/notes.txt");
assert.equal(file.type, LinuxFileType.File);
assert.equal(file.permission, 0o640);
assert.equal(file.size, BigInt(content.length));
assert.equal(file.mtime, BigInt(pushedAt));
const link = await sync.lstat("/sdcard/Download/notes.txt");
assert.equal(link.mtime, BigInt(pushedAt));
// The phone's own shell sees the same file.
assert.equal(phone.shell("cat /sdcard/Download/notes.txt"), "notes from the other client\n");

// A link beside it, as a phone's files hold them: lstat tells of the link
// itself, stat of the file it leads to.
symlinkSync("notes.txt", join(phone.home, "fs", "sdcard", "Download", "alias.txt"));
assert.equal((await sync.lstat("/sdcard/Download/alias.txt")).type, LinuxFileType.Link);
const followed = await sync.stat("/sdcard/Download/alias.txt");
assert.equal(followed.type, LinuxFileType.File);
assert.equal(followed.size, BigInt(content.length));
const entries = await sync.readdir("/sdcard/Download");
const entry = entries.find((e) => e.name === "notes.txt");
assert.ok(entry, JSON.stringify(entries.map((e) => e.name)));
assert.equal(entry.size, BigInt(content.length));
assert.equal(entry.mtime, BigInt(pushedAt));
assert.ok(entries.some((e) => e.name === "." && e.type === LinuxFileType.Directory));
assert.deepEqual(Buffer.from(await readAll(sync.read("/sdcard/Download/notes.txt"))), Buffer.from(content));

// A dry run is read to its end and keeps nothing.
await sync.write({ filename: "/sdcard/Download/dry.txt", file: streamOf(content), dryRun: true });
await assert.rejects(sync.stat("/sdcard/Download/dry.txt"), /ENOENT/);
await sync.dispose();

// The framebuffer: the second version's header and the screen's pixels,
// the same as the phone's own screencap.
const framebuffer = await adb.framebuffer();
const [, physicalWidth, physicalHeight] = phone.shell("wm size").match(/Physical size: (\d+)x(\d+)/).map(Number);
assert.equal(framebuffer.width, physicalWidth);
assert.equal(framebuffer.height, physicalHeight);
assert.equal(framebuffer.bpp, 32);
assert.ok("colorSpace" in framebuffer, "version 2");
assert.equal(framebuffer.data.length, framebuffer.width * framebuffer.height * 4);
assert.deepEqual([framebuffer.red_offset, framebuffer.green_offset, framebuffer.blue_offset, framebuffer.alpha_offset], [0, 8, 16, 24]);
const screencap = decodePNG(Buffer.from(await readAll((await adb.subprocess.noneProtocol.spawn("screencap -p")).output)));
for (const [x, y] of [[10, 10], [540, 1212], [1000, 2300]]) {
  const at = (y * framebuffer.width + x) * 4;
  const row = screencap.rows[y];
  const pixel = row.subarray(x * screencap.channels, x * screencap.channels + 3);
  assert.deepEqual([...framebuffer.data.subarray(at, at + 4)], [...pixel, 255], `pixel ${x},${y}`);
}

// adb reverse: listed, added (the phone picks a port for tcp:0), used from
// the phone's side, removed; removing it twice is refused.
assert.deepEqual(await adb.reverse.list(), []);
const greeted = new Promise((resolve) => {
  globalThis.greet = resolve;
});
const phoneSide = await adb.reverse.add("tcp:0", async (socket) => {
  const writer = socket.writable.getWriter();
  await writer.write(bytesOf("from the computer"));
  writer.releaseLock();
  await socket.close();
  globalThis.greet(true);
});
assert.match(phoneSide, /^tcp:\d+$/);
const listed = await adb.reverse.list();
assert.equal(listed.length, 1);
assert.equal(listed[0].localName, phoneSide);
assert.match(listed[0].remoteName, /^tcp:\d+$/);
// A program on the phone connects to the forwarded port and reaches the
// computer's handler (the phone's programs share this loopback).
const reached = await new Promise((resolve, reject) => {
  const socket = connect(Number(phoneSide.slice(4)), "127.0.0.1");
  const chunks = [];
  socket.on("data", (chunk) => chunks.push(chunk));
  socket.on("end", () => resolve(Buffer.concat(chunks).toString()));
  socket.on("error", reject);
});
assert.equal(reached, "from the computer");
assert.ok(await greeted);
await adb.reverse.remove(phoneSide);
assert.deepEqual(await adb.reverse.list(), []);
await assert.rejects(adb.reverse.remove(phoneSide), (e) => e instanceof AdbReverseError && /not found/.test(e.message));

// The mirroring server, started as this client starts it: pushed, launched
// with app_process and reached through a reverse tunnel. The phone's server
// is a newer version than this client knows: it says which, and the video
// is read as that version frames it (the device name and codec, a session
// packet with the size, then packets).
assert.equal(phone.shell(`am start -n ${APP}/.MainActivity`).includes("Error"), false);
await until(() => phone.shell("dumpsys activity activities").includes(APP), 30);
await AdbScrcpyClient.pushServer(adb, streamOf(bytesOf("PK\x03\x04placeholder")));

class NewerServerOptions extends AdbScrcpyOptionsLatest {
  parseVideoStreamMetadata(stream) {
    return { stream, metadata: { codec: ScrcpyVideoCodecId.H264 } };
  }
  createMediaStreamTransformer() {
    return new TransformStream();
  }
}
// stay_awake is an option this phone's server does not know: it warns and goes on.
const options = new NewerServerOptions(
  { audio: false, videoCodec: "h264", clipboardAutosync: false, stayAwake: true },
  { version: "5.0.1" });
const mirror = await AdbScrcpyClient.start(adb, DefaultServerPath, options);
const output = [];
mirror.output.pipeTo(new WritableStream({ write(line) { output.push(line); } })).catch(() => {});

const video = (await mirror.videoStream).stream.getReader();
let received = Buffer.alloc(0);
async function need(count) {
  while (received.length < count) {
    const { value, done } = await video.read();
    assert.ok(!done, "the video went on");
    received = Buffer.concat([received, Buffer.from(value)]);
  }
}
await need(64 + 4 + 12);
assert.equal(received.toString("latin1", 0, 64).replace(/\0+$/, ""), "Pixel 9");
assert.equal(received.readUInt32BE(64), ScrcpyVideoCodecId.H264);
assert.equal(received.readUInt32BE(68) >>> 31, 1, "a session packet");
assert.deepEqual([received.readUInt32BE(72), received.readUInt32BE(76)], [physicalWidth, physicalHeight]);
// Packets: the parameter sets, then a picture, each with its length.
let at = 80;
const packets = [];
while (packets.length < 2) {
  await need(at + 12);
  const length = received.readUInt32BE(at + 8);
  await need(at + 12 + length);
  packets.push(received.subarray(at + 12, at + 12 + length));
  at += 12 + length;
}
assert.deepEqual([...packets[0].subarray(0, 4)], [0, 0, 0, 1], "an H.264 start code");
assert.ok(packets[1].length > 0);
// The video goes on being read so the server never waits on it.
(async () => { for (;;) if ((await video.read()).done) return; })().catch(() => {});

await until(() => output.some((line) => line.includes("WARN: Unknown server option: stay_awake")), 10);
assert.ok(output.some((line) => line.includes("Device: [Google] google Pixel 9")), output.join("\n"));

// A tap with this client's own finger: the generic finger's id, and no
// pressure as it lifts. The counter counts it.
const nodes = screenNodes(phone);
const centre = (node) => {
  const [x1, y1, x2, y2] = node.bounds.match(/\d+/g).map(Number);
  return [Math.round((x1 + x2) / 2), Math.round((y1 + y2) / 2)];
};
assert.equal(nodes[`${APP}:id/counter`].text, "Count 0");
async function tap([x, y]) {
  for (const [action, pressure] of [[AndroidMotionEventAction.Down, 1], [AndroidMotionEventAction.Up, 0]])
    await mirror.controller.injectTouch({
      action, pointerId: ScrcpyPointerId.Finger, pointerX: x, pointerY: y,
      videoWidth: physicalWidth, videoHeight: physicalHeight, pressure, actionButton: 0, buttons: 0,
    });
}
await tap(centre(nodes[`${APP}:id/counter`]));
await until(() => screenNodes(phone)[`${APP}:id/counter`]?.text === "Count 1", 20);

// Text typed into the name field once a tap gives it the cursor.
await tap(centre(nodes[`${APP}:id/name`]));
await until(() => screenNodes(phone)[`${APP}:id/name`]?.focused === "true", 20);
await mirror.controller.injectText("Ada Lovelace");
await until(() => screenNodes(phone)[`${APP}:id/name`]?.text === "Ada Lovelace", 20);

await mirror.close();

// Started with this client's defaults (audio on, sent as no option at all)
// through the forward tunnel, the server takes the three sockets the client
// opens: the audio one says audio is disabled, and the video comes.
const defaults = new NewerServerOptions({ tunnelForward: true }, { version: "5.0.1" });
assert.ok(!defaults.serialize().some((option) => option.startsWith("audio=")), defaults.serialize().join(" "));
const withAudio = await AdbScrcpyClient.start(adb, DefaultServerPath, defaults);
assert.equal((await withAudio.audioStream).type, "disabled");
const defaultVideo = (await withAudio.videoStream).stream.getReader();
const first = await defaultVideo.read();
assert.ok(!first.done && first.value.length > 0, "the video came");
await withAudio.close();
// The streams of the client hold no more: the run ends with the phone and
// the adb server ended by their ids.
process.exit(0);
