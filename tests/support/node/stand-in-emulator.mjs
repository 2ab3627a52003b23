// The build's stand-in Android SDK (bin/android-sdk) with Debian's adb server
// on a private port and a home of the test's own holding one AVD, "Pixel 9
// API 35", for tests that start, mirror and stop an emulator through the MCP
// tools:
//
//   const sdk = await standInEmulatorSDK(serverPath);
//   spawn(serverPath, args, { env: sdk.env });   // the app finds SDK, AVD and adb
//   sdk.adb(["-s", serial, "emu", "avd", "name"]);
//
// Emulators the app starts outlive it, as real ones do: those still running
// when the test ends are ended by their process ids from their discovery
// files.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { startAdbServer } from "./android-phone.mjs";

const discoveryFolders = [];
process.on("exit", () => {
  for (const folder of discoveryFolders) {
    let names = [];
    try {
      names = readdirSync(folder);
    } catch {}
    for (const name of names) {
      const pid = /^pid_(\d+)\.ini$/.exec(name);
      if (!pid) continue;
      try {
        process.kill(Number(pid[1]), "SIGTERM");
      } catch {}
    }
  }
});

// `serverPath` names a program in the build's bin folder, beside which the
// SDK and tolvane-make-avd lie.
export async function standInEmulatorSDK(serverPath, avdName = "Pixel_9_API_35") {
  const bin = dirname(serverPath);
  const { port, adbHome, adb } = await startAdbServer();
  const root = mkdtempSync(join(tmpdir(), "tolvane-emulators-"));
  const avdHome = join(adbHome, ".android", "avd");
  const runtime = join(root, "run");
  const cache = join(root, "cache");
  for (const folder of [avdHome, runtime, cache]) mkdirSync(folder, { recursive: true, mode: 0o700 });
  execFileSync(join(bin, "tolvane-make-avd"), ["--home", avdHome, "--name", avdName], { encoding: "utf8" });
  const discoveryFolder = join(runtime, "avd", "running");
  discoveryFolders.push(discoveryFolder);

  const env = { ...process.env };
  for (const name of ["ANDROID_SDK_ROOT", "ANDROID_USER_HOME", "ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS"])
    delete env[name];
  Object.assign(env, {
    // adb's emu command and the emulator's console share the console token
    // of this home.
    HOME: adbHome,
    XDG_CACHE_HOME: cache,
    XDG_RUNTIME_DIR: runtime,
    ANDROID_HOME: join(bin, "android-sdk"),
    ANDROID_AVD_HOME: avdHome,
    ANDROID_ADB_SERVER_PORT: String(port),
    // Console ports the system picks, clear of those adb servers scan.
    TOLVANE_EMULATOR_PORTS: "system",
  });
  return { port, adb, env, avdName, avdHome, discoveryFolder, logFolder: join(cache, "Tolvane", "Emulators") };
}

// The environment of an app run (`homeEnv`, from appHome) with the SDK's:
// its SDK, AVD home, console token's home, caches and adb server, and the
// variables named (by default its runtime folder, where its emulators'
// discovery files lie, and its console ports).
export function appEnvWithSDK(sdk, homeEnv, more = ["XDG_RUNTIME_DIR", "TOLVANE_EMULATOR_PORTS"]) {
  const env = { ...homeEnv };
  for (const name of ["ANDROID_SDK_ROOT", "ANDROID_USER_HOME", "ADB_SERVER_SOCKET", "ANDROID_ADB_SERVER_ADDRESS"])
    delete env[name];
  for (const name of ["HOME", "XDG_CACHE_HOME", "ANDROID_HOME", "ANDROID_AVD_HOME", "ANDROID_ADB_SERVER_PORT", ...more])
    env[name] = sdk.env[name];
  return env;
}
