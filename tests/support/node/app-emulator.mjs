// The app itself, run headless with the build's stand-in Android SDK and one
// AVD, "Pixel 9 API 35": the official client finds the AVD among the
// startable devices, starts it (the emulator program runs and boots), acts
// on it through the emulator's own screen stream (turned too), sets its location through
// its console, shuts it down (its process ends), and duplicates, wipes and
// deletes AVDs: the user's asked at the console and answered there, the
// agent's own copy deleted without asking.
//
//   node app-emulator.mjs <Tolvane> <pty-run>
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { appHome, endAppRun, startHeadlessApp, succeeding, texts, until } from "./app-home.mjs";
import { connectVirtualPhone } from "./android-phone.mjs";
import { appEnvWithSDK, standInEmulatorSDK } from "./stand-in-emulator.mjs";

const [appPath, ptyRun] = process.argv.slice(2);
const APP = "com.vantorel.tolvane.testapp";
const NAME = "Pixel 9 API 35";
const sdk = await standInEmulatorSDK(appPath);
const { folder, env: homeEnv } = appHome(appPath, "tolvane-app-emulator-");
// The app's own folders, with the SDK, the AVD home, the console token's
// home, the emulators' discovery and log folders and adb's server of the
// stand-in.
const env = appEnvWithSDK(sdk, homeEnv);

// The mirroring server's file is not shipped: the stand-in SDK's emulator
// is driven with what its own folder carries for it, out of the box. A
// phone on the same adb server gets none of it and says what is missing.
const phone = await connectVirtualPhone(appPath, sdk, ["--model", "Pixel 8"]);

// The running emulator's process ids, from the discovery files.
const runningPids = () => {
  let names = [];
  try {
    names = readdirSync(sdk.discoveryFolder);
  } catch {}
  return names.map((name) => /^pid_(\d+)\.ini$/.exec(name)?.[1]).filter(Boolean).map(Number);
};
const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};
const serial = () => /^(emulator-\d+)\s+device$/m.exec(sdk.adb(["devices"]))?.[1];
const dumpText = (id) => {
  const xml = sdk.adb(["-s", serial(), "shell", "uiautomator dump /dev/tty"]);
  const node = [...xml.matchAll(/<node ([^>]*?)\/?>/g)].map((m) => m[1]).find((a) => a.includes(`resource-id="${APP}:id/${id}"`));
  return node?.match(/ text="([^"]*)"/)?.[1];
};

const run = { folder, env, ports: [] };
const approvals = [];
try {
  await startHeadlessApp(run, appPath, ptyRun, (event) => {
    if (event.event === "approval") approvals.push(event);
  });
  const { call } = run;
  const text = succeeding(call);
  // Answers the next request for approval of `tool`, which it checks.
  const allow = async (tool) => {
    const asked = await until(() => approvals.shift() ?? null, 60);
    assert.equal(asked.tool, tool);
    run.app.stdin.write("allow\n");
    return asked;
  };

  // Listed among what can be started, then started and booted.
  await until(async () => (await text("list_devices", { include_all_simulators: true })).includes(NAME), 60);
  assert.deepEqual(runningPids(), []);
  await text("start_simulator", { simulator: NAME });
  const [pid] = runningPids();
  assert.ok(pid && alive(pid), "the emulator program runs");
  assert.ok(serial(), "adb lists the emulator");

  // Driven through its own screen stream.
  const device = NAME;
  await text("launch_app", { device, bundle_id: APP, then: "none" });
  const listed = await until(async () => {
    const answer = await call("list_elements", { device });
    return !answer.isError && /Button "Count 0"/.test(texts(answer)) ? texts(answer) : null;
  }, 60);
  await text("tap", { device, ref: listed.match(/(e\d+) Button "Count 0"/)[1], then: "none" });
  await until(() => dumpText("counter") === "Count 1", 30);
  await text("tap", { device, ref: listed.match(/(e\d+) TextField "Name"/)[1], then: "none" });
  await text("type_text", { device, text: "Zoë", then: "none" });
  await until(() => dumpText("name") === "Zoë", 30);
  const shot = await call("take_screenshot", { device });
  assert.ok(!shot.isError && shot.content.some((piece) => piece.type === "image"), texts(shot));
  // Turned, its screen is laid out turned: the listing is landscape and a
  // ref taps the element it names.
  await text("rotate", { device, orientation: "landscape_left" });
  const turned = await until(async () => {
    const answer = await call("list_elements", { device });
    const [, w, h] = /accessibility tree, (\d+)x(\d+) points/.exec(texts(answer)) ?? [];
    return !answer.isError && Number(w) > Number(h) && /Switch "Wi-Fi" on/.test(texts(answer)) ? texts(answer) : null;
  }, 60);
  const checked = () => /resource-id="[^"]*:id\/wifi"[^>]*checked="(\w+)"/.exec(
    sdk.adb(["-s", serial(), "shell", "uiautomator dump /dev/tty"]))?.[1];
  await text("tap", { device, ref: turned.match(/(e\d+) Switch "Wi-Fi"/)[1], then: "none" });
  await until(() => checked() === "false", 30);
  assert.equal(dumpText("counter"), "Count 1");
  await text("rotate", { device, orientation: "portrait" });
  // The pictures came from the emulator's gRPC stream, not from scrcpy's video.
  const logs = join(env.XDG_STATE_HOME, "Tolvane");
  const logged = readdirSync(logs, { recursive: true })
    .map((name) => join(logs, name))
    .filter((file) => /\.log$/.test(file))
    .map((file) => readFileSync(file, "utf8"))
    .join("");
  assert.ok(logged.length > 0, "the app's log is written");
  assert.doesNotMatch(logged, /the emulator's own screen stream: /);

  // The phone beside it can't be mirrored without the server's real file,
  // and says where Tolvane looks for it and which version it needs.
  const missing = new RegExp("scrcpy-server\\.jar is missing from Tolvane: it needs the scrcpy server's file, " +
    "version 5\\.0\\.1, at /\\S+/share/tolvane/scrcpy-server\\.jar \\(or at the path the scrcpyServerPath " +
    "setting names, or at /usr/share/scrcpy/scrcpy-server\\)");
  await until(async () => (await text("list_devices")).includes("Pixel 8"), 60);
  const refused = await call("launch_app", { device: "Pixel 8", bundle_id: APP, then: "none" });
  assert.ok(refused.isError, texts(refused));
  assert.match(texts(refused), /^Error: Pixel 8 isn't ready/);
  assert.match(texts(refused), missing);
  assert.match((await text("list_devices")).split("\n").find((line) => line.includes("Pixel 8")), missing);
  assert.doesNotMatch(phone.shell("ls /data/local/tmp"), /\.jar/, "nothing was pushed to the phone");

  // The console takes the place.
  await text("set_location", { device, latitude: 48.8584, longitude: 2.2945 });
  await until(() => /last location=Location\[gps 48\.858400,2\.294500/.test(
    sdk.adb(["-s", serial(), "shell", "dumpsys location"])), 20);

  // Shaken through the console's accelerometer, which is left at rest.
  await text("system_gesture", { device, gesture: "shake" });
  const phoneState = join(sdk.avdHome, `${sdk.avdName}.avd`, "phone", "state.json");
  const resting = ([x, y, z]) => x === 0 && Math.abs(y - 9.80665) < 1e-3 && z === 0;
  await until(() => resting(JSON.parse(readFileSync(phoneState, "utf8")).acceleration), 20);

  // Shut down: the emulator's process ends.
  await text("shut_down_simulator", { device });
  await until(() => !alive(pid), 60);

  // Duplicated, wiped and deleted. The user's AVD is wiped, and would be
  // deleted, only once the user allows it; the agent's own copy is deleted
  // without asking, and its answer comes once its files are in the Trash
  // and it left the list. A move that fails says so and deletes nothing.
  const avdFile = (avd) => join(sdk.avdHome, `${avd}.ini`);
  const trash = join(env.XDG_DATA_HOME, "Trash");
  const listing = async () => text("list_devices", { include_all_simulators: true });
  const copied = await text("manage_emulator", { emulator: NAME, action: "duplicate" });
  const copy = readdirSync(sdk.avdHome)
    .filter((name) => name.endsWith(".ini") && name !== `${sdk.avdName}.ini`)
    .map((name) => name.replace(/\.ini$/, ""))[0];
  assert.ok(copy && existsSync(join(sdk.avdHome, `${copy}.avd`)), copied);
  assert.match(copied, new RegExp(`^Duplicated ${NAME} as `));
  const copyName = /^Duplicated .+ as (.+) \(shut down; start_simulator starts it\)\.$/.exec(copied)[1];
  await until(async () => (await listing()).includes(copyName), 30);
  const wiping = text("manage_emulator", { emulator: NAME, action: "wipe_data" });
  await allow("wipe_emulator_data");
  await wiping;
  const refusing = call("manage_emulator", { emulator: NAME, action: "delete" });
  const asked = await until(() => approvals.shift() ?? null, 60);
  assert.equal(asked.tool, "delete_emulator");
  run.app.stdin.write("deny\n");
  assert.ok((await refusing).isError, "a refused delete fails");
  assert.ok(existsSync(avdFile(sdk.avdName)) && existsSync(join(sdk.avdHome, `${sdk.avdName}.avd`)));

  // The Trash can't take it: a file where its folder of files should be.
  mkdirSync(trash, { recursive: true });
  writeFileSync(join(trash, "files"), "not a folder");
  const blocked = await call("manage_emulator", { emulator: copyName, action: "delete" });
  assert.ok(blocked.isError, texts(blocked));
  assert.match(texts(blocked), new RegExp(`^Error: Couldn't move ${copyName.replace(/[()]/g, "\\$&")} to the Trash: `));
  assert.ok(existsSync(avdFile(copy)) && existsSync(join(sdk.avdHome, `${copy}.avd`)), "nothing was deleted");
  assert.ok((await listing()).includes(copyName));
  rmSync(join(trash, "files"));

  let deleted = null;
  call("manage_emulator", { emulator: copyName, action: "delete" }).then((answer) => (deleted = answer));
  await until(() => deleted ?? (approvals.length > 0 ? assert.fail(`asked: ${approvals[0].tool}`) : null), 60);
  assert.ok(!deleted.isError, texts(deleted));
  assert.match(texts(deleted), new RegExp(`^Deleted ${copyName.replace(/[()]/g, "\\$&")}: its files are in the Trash`));
  assert.equal(existsSync(avdFile(copy)), false);
  assert.equal(existsSync(join(sdk.avdHome, `${copy}.avd`)), false);
  for (const item of [`${copy}.avd`, `${copy}.ini`]) {
    assert.ok(existsSync(join(trash, "files", item)), `${item} is in the Trash`);
    assert.ok(existsSync(join(trash, "info", `${item}.trashinfo`)), `${item} says where it came from`);
  }
  assert.ok(!(await listing()).includes(copyName), "the copy left the list");
  assert.ok(existsSync(avdFile(sdk.avdName)));
} finally {
  await endAppRun(run);
}
