// The app itself, run headless in a home of its own, lists a virtual Android
// phone that the user connected to Debian's adb server over TCP (adb
// connect). The server is killed: while none answers (the app's adb, which
// the test holds back, neither starts one nor runs), list_devices, a tool
// that names the phone and the console say adb stopped. Once a new server
// is up, the app connects the phone to it again and lists it.
//
//   node app-android-adb-gone.mjs <Tolvane> <pty-run>
import assert from "node:assert/strict";
import { chmodSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startVirtualPhone } from "./android-phone.mjs";
import { appHome, endAppRun, startHeadlessApp, texts, until } from "./app-home.mjs";

const [appPath, ptyRun] = process.argv.slice(2);
const phone = await startVirtualPhone(appPath);
const { folder, env } = appHome(appPath, "tolvane-app-adb-gone-");
env.ANDROID_ADB_SERVER_PORT = String(phone.port);
// The app's adb: Debian's, except while the test holds it, when it refuses
// every command, so that no client of the app starts a server in the gap.
const hold = join(folder, "hold");
const tools = join(folder, "sdk", "platform-tools");
mkdirSync(tools, { recursive: true });
writeFileSync(join(tools, "adb"),
  `#!/bin/sh\n[ -f '${hold}' ] && { echo 'error: held by the test' >&2; exit 1; }\nexec /usr/bin/adb "$@"\n`);
chmodSync(join(tools, "adb"), 0o755);
env.ANDROID_HOME = join(folder, "sdk");
delete env.ANDROID_SDK_ROOT;

const notes = [];
const run = { folder, env, ports: [] };
let restarted = false;
try {
  await startHeadlessApp(run, appPath, ptyRun, (event) => {
    if (event.event === "note") notes.push(event.text);
  });
  const { call, text } = run;
  const device = "Pixel 9";
  // Listed by its model: the app has read its details, and runs no adb
  // command of its own now.
  await until(async () => (await text("list_devices")).includes(device), 60);

  writeFileSync(hold, "");
  phone.server.kill("SIGKILL");
  const stopped = `adb stopped: no adb server answers on 127.0.0.1:${phone.port}`;
  const listed = await until(async () => {
    const answer = await text("list_devices");
    return answer.includes(stopped) ? answer : null;
  }, 30);
  assert.ok(!listed.includes(device), listed);
  for (const tool of ["take_screenshot", "get_device_info"]) {
    const answer = await call(tool, { device });
    assert.ok(answer.isError, `${tool}: ${texts(answer)}`);
    assert.match(texts(answer), /No device (matches "Pixel 9"|is connected)/, tool);
    assert.ok(texts(answer).includes(`${stopped}, so its Android devices are missing from the list; Tolvane is ` +
                                     "starting it again. Try again in a few seconds."), `${tool}: ${texts(answer)}`);
  }
  await until(() => notes.some((note) => note.startsWith(stopped)), 30);

  // A new server on the port, as the user's own adb would start: it knows
  // nothing of the phone until the app connects it again.
  rmSync(hold);
  phone.adb(["start-server"], { stdio: "ignore" });
  restarted = true;
  await until(async () => {
    const answer = await text("list_devices");
    return answer.includes(device) && !answer.includes("adb stopped");
  }, 60);
  await until(() => notes.includes("adb is running again."), 30);
  assert.match(phone.adb(["devices"]), new RegExp(`^${phone.serial.replace(/\./g, "\\.")}\\s+device`, "m"));
} finally {
  if (restarted) {
    try {
      phone.adb(["kill-server"]);
    } catch {
      // already gone
    }
  }
  await endAppRun(run);
}
