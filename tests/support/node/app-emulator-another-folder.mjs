// Beside an emulator of the same AVD, "Pixel 9 API 35", started from another
// AVD home (another HOME, runtime folder and AVD folder), the headless app
// with the stand-in SDK and the README's own AVD: the other is listed as
// what it is, never under the AVD's name; the agent's start by that name
// starts the user's own, which the calls by that name drive and shut down;
// the other is left running, its screen untouched.
//
//   node app-emulator-another-folder.mjs <Tolvane> <pty-run>
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { appHome, endAppRun, isRunning, startHeadlessApp, succeeding, texts, until } from "./app-home.mjs";
import { appEnvWithSDK, standInEmulatorSDK } from "./stand-in-emulator.mjs";

const [appPath, ptyRun] = process.argv.slice(2);
const APP = "com.vantorel.tolvane.testapp";
const NAME = "Pixel 9 API 35";
const sdk = await standInEmulatorSDK(appPath);

// The other AVD home's emulator of the same AVD, on the same adb server.
const other = mkdtempSync(join(tmpdir(), "tolvane-other-avd-home-"));
const otherEnv = {
  ...sdk.env,
  HOME: join(other, "home"),
  ANDROID_AVD_HOME: join(other, "home", ".android", "avd"),
  XDG_RUNTIME_DIR: join(other, "run"),
};
mkdirSync(otherEnv.ANDROID_AVD_HOME, { recursive: true, mode: 0o700 });
mkdirSync(otherEnv.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
execFileSync(join(dirname(appPath), "tolvane-make-avd"), ["--home", otherEnv.ANDROID_AVD_HOME, "--name", sdk.avdName]);
const theirs = spawn(join(sdk.env.ANDROID_HOME, "emulator", "emulator"),
  ["-avd", sdk.avdName, "-qt-hide-window", "-gpu", "host", "-grpc-use-token"], { env: otherEnv, stdio: "ignore" });
theirs.unref();
process.on("exit", () => {
  try {
    process.kill(theirs.pid, "SIGTERM");
  } catch {}
});
const theirFile = join(otherEnv.XDG_RUNTIME_DIR, "avd", "running", `pid_${theirs.pid}.ini`);
await until(() => existsSync(theirFile), 60, "the other emulator's discovery file");
const theirSerial = `emulator-${/^port\.serial=(\d+)$/m.exec(readFileSync(theirFile, "utf8"))[1]}`;
const booted = (serial) => {
  try {
    return sdk.adb(["-s", serial, "shell", "getprop", "sys.boot_completed"]).trim() === "1";
  } catch {
    return false;
  }
};
await until(() => booted(theirSerial), 60, "the other emulator booted");
const screenOf = (serial) => sdk.adb(["-s", serial, "shell", "uiautomator dump /dev/tty"]);
const theirScreen = screenOf(theirSerial);
assert.doesNotMatch(theirScreen, new RegExp(`${APP}:id/counter`), "the test app doesn't run on the other");

const ownPids = () => {
  let names = [];
  try {
    names = readdirSync(sdk.discoveryFolder);
  } catch {}
  return names.map((name) => /^pid_(\d+)\.ini$/.exec(name)?.[1]).filter(Boolean).map(Number);
};

const { folder, env: homeEnv } = appHome(appPath, "tolvane-app-emulator-another-folder-");
const env = appEnvWithSDK(sdk, homeEnv);

const run = { folder, env, ports: [] };
try {
  await startHeadlessApp(run, appPath, ptyRun);
  const { call } = run;
  const text = succeeding(call);
  const rows = async () => (await text("list_devices", { include_all_simulators: true })).split("\n");

  // The other is listed by its serial and as another AVD home's; the
  // user's AVD is there, shut down.
  const otherRow = await until(async () => (await rows()).find((row) => row.includes(theirSerial)) ?? null, 60,
    "the other emulator listed");
  assert.match(otherRow, /another AVD home/, otherRow);
  assert.ok((await rows()).some((row) => row.includes(NAME) && !row.includes(theirSerial) && /shut ?down/i.test(row)),
    (await rows()).join("\n"));

  // Started by the AVD's name: the user's own, beside the other.
  const started = await text("start_simulator", { simulator: NAME });
  assert.doesNotMatch(started, new RegExp(theirSerial), started);
  const [ownPid] = ownPids();
  assert.ok(ownPid && ownPid !== theirs.pid && isRunning(ownPid), "the user's own emulator runs");
  const ownSerial = `emulator-${/^port\.serial=(\d+)$/m.exec(
    readFileSync(join(sdk.discoveryFolder, `pid_${ownPid}.ini`), "utf8"))[1]}`;
  assert.notEqual(ownSerial, theirSerial);

  // Driven by that name: the user's own counter moves, the other's screen
  // stays as it was.
  const device = NAME;
  await text("launch_app", { device, bundle_id: APP, then: "none" });
  const listed = await until(async () => {
    const answer = await call("list_elements", { device });
    return !answer.isError && /Button "Count 0"/.test(texts(answer)) ? texts(answer) : null;
  }, 60, "the test app listed");
  await text("tap_text", { device, text: "Count 0", then: "none" });
  await until(() => /text="Count 1"/.test(screenOf(ownSerial)), 30, "the user's counter at 1");
  assert.match(listed, /Button "Count 0"/);
  assert.equal(screenOf(theirSerial), theirScreen, "the other's screen is untouched");

  // Shut down by that name: the user's own ends, the other runs on.
  await text("shut_down_simulator", { device });
  await until(() => !isRunning(ownPid), 60, "the user's emulator ended");
  assert.ok(isRunning(theirs.pid), "the other emulator runs on");
  assert.ok(existsSync(theirFile), "its discovery file is where it wrote it");
  assert.match(sdk.adb(["devices"]), new RegExp(`^${theirSerial}\\s+device$`, "m"));
  assert.doesNotMatch(screenOf(theirSerial), new RegExp(`${APP}:id/counter`));
} finally {
  await endAppRun(run);
}
assert.ok(isRunning(theirs.pid), "the other emulator outlives the app");
process.kill(theirs.pid, "SIGTERM");
