// An emulator of the stand-in SDK that the user started from another session
// (a desktop's, whose XDG_RUNTIME_DIR holds its discovery file), met by the
// headless app started with another XDG_RUNTIME_DIR and then with none, as an
// agent's client starts it: each run lists it running, takes a screenshot
// through its own screen stream and the server file its folder carries, and
// leaves that same emulator running, its discovery file where it wrote it.
//
//   node app-emulator-elsewhere.mjs <Tolvane> <pty-run>
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { appHome, endAppRun, isRunning, startHeadlessApp, texts, until } from "./app-home.mjs";
import { appEnvWithSDK, standInEmulatorSDK } from "./stand-in-emulator.mjs";

const [appPath, ptyRun] = process.argv.slice(2);
const NAME = "Pixel 9 API 35";
const sdk = await standInEmulatorSDK(appPath);

// The user's emulator, started as the app starts its own, with the SDK's
// environment (its XDG_RUNTIME_DIR among it).
const emulator = spawn(join(sdk.env.ANDROID_HOME, "emulator", "emulator"),
  ["-avd", sdk.avdName, "-qt-hide-window", "-gpu", "host", "-grpc-use-token"],
  { env: sdk.env, stdio: "ignore" });
emulator.unref();
const discoveryFile = join(sdk.discoveryFolder, `pid_${emulator.pid}.ini`);
await until(() => existsSync(discoveryFile), 60);
const serial = `emulator-${/^port\.serial=(\d+)$/m.exec(readFileSync(discoveryFile, "utf8"))[1]}`;
await until(() => {
  try {
    return sdk.adb(["-s", serial, "shell", "getprop", "sys.boot_completed"]).trim() === "1";
  } catch {
    return false;
  }
}, 60);
const discoveryFiles = (folder) => {
  try {
    return readdirSync(folder).filter((name) => name.endsWith(".ini"));
  } catch {
    return [];
  }
};

for (const runtime of ["another", "none"]) {
  const { folder, env: homeEnv } = appHome(appPath, `tolvane-emulator-elsewhere-${runtime}-`);
  const env = appEnvWithSDK(sdk, homeEnv, ["TOLVANE_EMULATOR_PORTS"]);
  // Without a runtime folder the app's own discovery folder lies in the
  // temporary folder, the run's own here.
  env.TMPDIR = join(folder, "tmp");
  mkdirSync(env.TMPDIR, { recursive: true });
  const ownFolders = [join(env.TMPDIR, `android-${env.USER ?? ""}`, "avd", "running")];
  if (runtime === "another") {
    env.XDG_RUNTIME_DIR = join(folder, "run");
    mkdirSync(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
    ownFolders.push(join(env.XDG_RUNTIME_DIR, "avd", "running"));
  } else {
    delete env.XDG_RUNTIME_DIR;
  }

  const run = { folder, env, ports: [] };
  try {
    await startHeadlessApp(run, appPath, ptyRun);
    // Its row, once it says running; a row that says the app can't reach
    // it is the app's verdict, not a step on the way.
    const rows = async () => texts(await run.call("list_devices")).split("\n").filter((row) => row.includes(NAME));
    const unreached = /Can't Connect|scrcpy-server\.jar is missing/;
    const line = await until(async () => (await rows()).find((row) => /, running$/.test(row)) ?? null, 60,
      `${runtime}: ${NAME} listed running`, async () => (await rows()).find((row) => unreached.test(row)));
    assert.doesNotMatch(line, unreached, line);
    const shot = await run.call("take_screenshot", { device: NAME });
    assert.ok(!shot.isError && shot.content.some((piece) => piece.type === "image"), `${runtime}: ${texts(shot)}`);

    assert.ok(isRunning(emulator.pid), `${runtime}: the user's emulator still runs`);
    assert.deepEqual(discoveryFiles(sdk.discoveryFolder), [`pid_${emulator.pid}.ini`], runtime);
    for (const own of ownFolders) assert.deepEqual(discoveryFiles(own), [], `${runtime}: no emulator of its own`);
    const logs = join(env.XDG_STATE_HOME, "Tolvane");
    const logged = readdirSync(logs, { recursive: true })
      .filter((name) => /\.log$/.test(name))
      .map((name) => readFileSync(join(logs, name), "utf8"))
      .join("");
    assert.doesNotMatch(logged, /starting it again for a 60 fps mirror/, runtime);
    assert.doesNotMatch(logged, /the emulator's own screen stream: /, runtime);
  } finally {
    await endAppRun(run);
  }
}
assert.ok(isRunning(emulator.pid), "the user's emulator outlives the app");
process.kill(emulator.pid, "SIGTERM");
