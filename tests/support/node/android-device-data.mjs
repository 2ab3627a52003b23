// The device data tools on a virtual Android phone through the official MCP
// client, `mcp-test-server --sim-home` and Debian's adb server: the test
// app, made to crash by the shell, is listed and read from the phone's crash
// log; the battery and storage are the phone's own; a debuggable app's
// folder is listed through run-as and a system app's refused; and a log capture
// started before a line the shell logs answers with that line and none from
// before it.
import assert from "node:assert/strict";
import { startVirtualPhone } from "./android-phone.mjs";
import { withSimSession } from "./sim-session.mjs";

const APP = "com.vantorel.tolvane.testapp";

const serverPath = process.argv[2];
const phone = await startVirtualPhone(serverPath);

process.env.ANDROID_ADB_SERVER_PORT = String(phone.port);
await withSimSession(serverPath, async (session) => {
  await session.until(async () => (await session.text("list_devices")).includes("Pixel 9"), 60);
  const device = "Pixel 9";

  // A crash, listed from the crash log and read.
  assert.equal(await session.text("list_crashes", { device }), "No crash reports on Pixel 9 (0 reports in all).");
  phone.shell(`am start -n ${APP}/.MainActivity`);
  phone.shell(`am crash ${APP}`);
  const listing = await session.text("list_crashes", { device, process: "tolvane.testapp" });
  const [head, line] = listing.split("\n");
  assert.equal(head, "1 crash reports on Pixel 9, newest first:");
  assert.match(line, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}com\.vantorel\.tolvane\.testapp {2}crash {2}\d+(\.\d)? (bytes|KB) {2}\/crash\/[-\d]+$/);
  const path = line.split("  ").at(-1);
  const crash = await session.text("get_crash", { device, process: APP });
  assert.match(crash, / E AndroidRuntime: FATAL EXCEPTION: main\n/);
  assert.match(crash, /CrashedByAdbException: shell-induced crash/);
  assert.match(crash, /\nFull report: \/.*\/VIRTUAL[^/]*\/Reports\/crash [-\d]+$|\nFull report: \/.*\/Reports\/crash [-\d]+$/);
  assert.equal(await session.text("get_crash", { device, path }), crash);

  assert.equal(
    await session.text("get_device_info", { device, battery: true }),
    "battery: 87%, charging, 26.2 °C\nstorage: 95.91 GB free of 117.93 GB",
  );

  // The test app's data, as the app itself sees it.
  phone.shell(`run-as ${APP} sh -c 'mkdir -p Documents && echo hi > Documents/notes.txt'`);
  assert.match(
    await session.text("app_files", { device, action: "list", bundle_id: APP, path: "/Documents" }),
    /^com\.vantorel\.tolvane\.testapp's Documents on Pixel 9, 1 items:\nnotes\.txt {2}3 bytes {2}\d{4}-/,
  );
  assert.equal(
    await session.failure("app_files", { device, action: "list", bundle_id: "com.android.settings", path: "/" }),
    "Error: Android only opens the data of debuggable apps (a debug build, as Android Studio's Device Explorer): " +
      "com.android.settings isn't one.",
  );

  // The log between a capture's start and its stop.
  phone.shell("log -t Probe before");
  const before = Number(phone.shell("date +%s").trim());
  await session.until(() => Number(phone.shell("date +%s").trim()) > before, 10);
  assert.match(
    await session.text("get_device_log", { device, capture: "start", process: "Probe" }),
    /^Capturing Pixel 9's log until capture=stop \(an hour at most\)\. The stop answers with Probe's lines/,
  );
  phone.shell("log -p e -t Probe after");
  const stopped = await session.text("get_device_log", { device, capture: "stop" });
  assert.match(stopped, /^Pixel 9's log, \d+\.\d s: \d+ lines, 1 of Probe:\n\d\d:\d\d:\d\d\.\d{3} Probe\[\d+\] <E>: after$/);
});
