// The app itself, run headless in a home of its own, mirrors a virtual
// Android phone that Debian's adb server (named by ANDROID_ADB_SERVER_PORT)
// lists: the official client finds the phone, launches the test app, reads
// its elements, taps its counter and types into its field, and the phone's
// own UI Automator dump shows each change.
//
//   node app-android.mjs <Tolvane> <pty-run>
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startVirtualPhone } from "./android-phone.mjs";
import { appHome, endAppRun, startHeadlessApp, succeeding, texts, until } from "./app-home.mjs";

const [appPath, ptyRun] = process.argv.slice(2);
const APP = "com.vantorel.tolvane.testapp";
const phone = await startVirtualPhone(appPath);
const { folder, env } = appHome(appPath, "tolvane-app-android-");
env.ANDROID_ADB_SERVER_PORT = String(phone.port);
// The mirroring server's file is not shipped: the phone takes a
// placeholder, named by the setting the file is looked up by.
const placeholder = join(folder, "scrcpy-server");
writeFileSync(placeholder, Buffer.from("PK\x03\x04placeholder", "latin1"));
mkdirSync(join(env.XDG_CONFIG_HOME, "Tolvane"), { recursive: true });
writeFileSync(join(env.XDG_CONFIG_HOME, "Tolvane", "defaults.json"), JSON.stringify({ scrcpyServerPath: placeholder }));

const dumpText = (id) => {
  const xml = phone.shell("uiautomator dump /dev/tty");
  const node = [...xml.matchAll(/<node ([^>]*?)\/?>/g)].map((m) => m[1]).find((a) => a.includes(`resource-id="${APP}:id/${id}"`));
  return node?.match(/ text="([^"]*)"/)?.[1];
};

const run = { folder, env, ports: [] };
try {
  await startHeadlessApp(run, appPath, ptyRun);
  const { call } = run;
  const text = succeeding(call);

  await until(async () => (await text("list_devices")).includes("Pixel 9"), 60);
  const device = "Pixel 9";
  await text("launch_app", { device, bundle_id: APP, then: "none" });
  const listed = await until(async () => {
    const answer = await call("list_elements", { device });
    return !answer.isError && /Button "Count 0"/.test(texts(answer)) ? texts(answer) : null;
  }, 60);
  const counter = listed.match(/(e\d+) Button "Count 0"/)[1];
  await text("tap", { device, ref: counter, then: "none" });
  await until(() => dumpText("counter") === "Count 1", 20);
  const field = listed.match(/(e\d+) TextField "Name"/)[1];
  await text("tap", { device, ref: field, then: "none" });
  await text("type_text", { device, text: "Zoë", then: "none" });
  await until(() => dumpText("name") === "Zoë", 20);
  const shot = await call("take_screenshot", { device });
  assert.ok(!shot.isError && shot.content.some((piece) => piece.type === "image"), texts(shot));
} finally {
  await endAppRun(run);
}
