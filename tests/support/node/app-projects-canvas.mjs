// The app itself, run headless in a home of its own, driven by the official
// client:
//   1. list_projects lists the test Android project that Android Studio's
//      recent projects in the home's config folder name;
//   2. build_and_run builds that project and runs it on a virtual Android
//      phone behind Debian's adb, once the user allows it at the console;
//   3. a canvas of a simulator it starts is put together, listed and
//      arranged, and read back after the app has quit and started again in
//      the same home.
//
//   node app-projects-canvas.mjs <Tolvane> <pty-run>
import assert from "node:assert/strict";
import { cpSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startVirtualPhone } from "./android-phone.mjs";
import { appHome, endAppRun, startHeadlessApp, texts, until } from "./app-home.mjs";

const [appPath, ptyRun] = process.argv.slice(2);
if (!appPath || !ptyRun) {
  console.error("usage: node app-projects-canvas.mjs <Tolvane> <pty-run>");
  process.exit(2);
}

const phone = await startVirtualPhone(appPath);
const { folder, env } = appHome(appPath, "tolvane-app-projects-");
env.ANDROID_ADB_SERVER_PORT = String(phone.port);
// The mirroring server's file is not shipped: the phone takes a
// placeholder, named by the setting the file is looked up by.
const placeholder = join(folder, "scrcpy-server");
writeFileSync(placeholder, Buffer.from("PK\x03\x04placeholder", "latin1"));
mkdirSync(join(env.XDG_CONFIG_HOME, "Tolvane"), { recursive: true });
writeFileSync(join(env.XDG_CONFIG_HOME, "Tolvane", "defaults.json"), JSON.stringify({ scrcpyServerPath: placeholder }));
// The day a project was opened is told in the app's time zone.
env.TZ = "UTC";
const run = { folder, env, ports: [] };
const events = [];
// The app runs headless: no window shows the canvas.
const EMPTY = "The canvas is empty. canvas action=add devices=[…] puts devices on it, side by side; headless, no " +
  "window shows it, but canvas action=screenshot takes their screens in one image.";
// The app started headless in the run's home, its console's lines kept.
const start = async () => {
  await startHeadlessApp(run, appPath, ptyRun, (event) => events.push(event));
  run.exited = new Promise((resolve) => run.app.on("exit", (code, signal) => resolve({ code, signal })));
};
// The test Android project, as Android Studio left it among its recent
// projects in the home's config folder: named by its window's title, last
// opened at noon (UTC) on 29 December 2025.
const project = join(env.HOME, "AndroidStudioProjects", "Shop");
cpSync(join(dirname(fileURLToPath(import.meta.url)), "..", "AndroidShopProject"), project, { recursive: true });
const studio = join(env.XDG_CONFIG_HOME, "Google", "AndroidStudio2025.1", "options");
mkdirSync(studio, { recursive: true });
writeFileSync(join(studio, "recentProjects.xml"), `<application>
  <component name="RecentProjectsManager">
    <option name="additionalInfo">
      <map>
        <entry key="$USER_HOME$/AndroidStudioProjects/Shop">
          <value>
            <RecentProjectMetaInfo frameTitle="Corner Shop \u2013 app/build.gradle">
              <option name="activationTimestamp" value="1767009600000" />
              <option name="projectOpenTimestamp" value="1767009600000" />
            </RecentProjectMetaInfo>
          </value>
        </entry>
      </map>
    </option>
  </component>
</application>
`);
try {
  await start();
  assert.equal(await run.text("list_projects"),
    `Corner Shop · Android Studio · opened 2025-12-29\n  ${project}`);
  assert.equal(await run.text("list_projects", { kind: "android" }),
    `Corner Shop · Android Studio · opened 2025-12-29\n  ${project}`);
  assert.equal(await run.text("list_projects", { kind: "xcode" }),
    "No Xcode projects on this computer. build_and_run takes a project's path all the same.");

  // build_and_run builds it with its own Gradle wrapper, once the user
  // allows it at the console, and runs it on the phone.
  await until(async () => (await run.text("list_devices")).includes("Pixel 9"), 60);
  const built = run.call("build_and_run", { project_path: project, device: "Pixel 9" });
  const asked = await until(() => events.find((event) => event.event === "approval"), 60);
  assert.equal(asked.tool, "build_and_run");
  assert.equal(asked.title, "An agent asks to build & run a project");
  assert.equal(asked.summary, `project_path=${project} device="Pixel 9"`);
  run.app.stdin.write("y\n");
  const answer = await built;
  assert.ok(!answer.isError, texts(answer));
  const APP = "com.vantorel.tolvane.shop.debug";
  assert.match(texts(answer), /^Built debug, installed and launched com\.vantorel\.tolvane\.shop\.debug in \d+s\.$/);
  // The phone has the app installed and running, its main activity shown,
  // and list_processes finds it by the phone's own process id.
  assert.equal(phone.shell(`pm list packages ${APP}`), `package:${APP}\n`);
  const pid = phone.shell(`pidof ${APP}`).trim();
  assert.match(pid, /^\d+$/);
  assert.ok(phone.shell("dumpsys activity activities").includes(`${APP}/.MainActivity`));
  assert.match(await run.text("list_processes", { device: "Pixel 9", apps_only: true }),
    new RegExp(`^${pid}  ${APP.replaceAll(".", "\\.")}  \\(app\\)$`, "m"));

  const made = await run.text("start_simulator", { model: "iPhone 17", name: "Canvas Phone" });
  run.udid = made.match(/^Canvas Phone \(iOS [\d.]+, udid ([0-9A-F-]+)\) is running/)?.[1];
  assert.ok(run.udid, made);
  const { udid } = run;

  const canvas = (args) => run.text("canvas", args);
  assert.equal(await canvas({ action: "list" }), EMPTY);
  const listing = (state) => "Canvas “Canvas” (headless: no window shows it), left to right, top to bottom:\n" +
    `1. Canvas Phone (simulator, udid ${udid}): ${state}`;
  // Putting a device on the canvas mirrors it.
  assert.equal(await canvas({ action: "add", devices: ["Canvas Phone"] }),
    `Added Canvas Phone to the canvas.\n${listing("mirrored")}`);
  assert.equal(await canvas({ action: "add", devices: [udid] }), `Already on the canvas.\n${listing("mirrored")}`);
  assert.equal(await canvas({ action: "arrange" }), `Arranged.\n${listing("mirrored")}`);
  assert.equal(await canvas({ action: "list" }), listing("mirrored"));
  const refused = await run.call("canvas", { action: "add", devices: ["Nobody"] });
  assert.ok(refused.isError);
  assert.deepEqual(refused.structuredContent.error,
    { code: "deviceNotFound", inputSent: false, message: "No device matches \"Nobody\". Call list_devices." });

  // The app quits at SIGINT and starts again in the same home, where it
  // kept the canvas: the simulator, still booted, is on it again, mirrored
  // once something asks for its screen.
  await run.client.close();
  process.kill(run.appPid, "SIGINT");
  assert.deepEqual(await run.exited, { code: 0, signal: null });
  run.app = undefined;
  run.appPid = undefined;
  await start();
  const kept = await canvas({ action: "list" });
  assert.ok([listing("running"), listing("mirrored")].includes(kept), kept);
  assert.equal(await canvas({ action: "remove", devices: ["Canvas Phone"] }), `Took Canvas Phone off the canvas.\n${EMPTY}`);
} finally {
  await endAppRun(run);
}
