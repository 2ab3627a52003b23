// The app itself, run headless in a home of its own, with usbmuxd's socket
// (USBMUXD_SOCKET_ADDRESS) at a virtual iPhone that doesn't trust this
// computer yet; an agent reaches the app through the stdio bridge with the
// official client:
//   1. list_devices lists the phone as not trusted until the user taps
//      Trust on the phone's screen (given through its control channel);
//   2. then a session goes live by itself (the user mirrors every usable
//      device), and launch_app, list_elements, tap, take_screenshot,
//      list_processes, open_url (of a web page, which Safari shows under
//      its address; of the test app's own scheme, which the test app
//      shows), press_button home, set_location,
//      set_connectivity (Wi-Fi off over the cable, Bluetooth off),
//      list_apps, terminate_app, install_app (over the cable, as devicectl
//      installs), get_device_log and app_files act on the phone, each
//      judged by what the phone itself answers on its control channel; an
//      app that crashes on launch is told as a crash, its report listed
//      from the phone's store;
//   3. the phone unplugged (it ends, its usbmuxd with it) stays listed as
//      not connected after its session tried to reconnect, its data tools
//      say it isn't connected, and plugged
//      back (started again on the same socket and home) is listed ready,
//      still holds the app installed before, and is mirrored again by
//      itself and driven again;
//   4. type_text types into the test app's field; ended (terminate_app)
//      and launched again, with relaunch or without, the app starts afresh,
//      its field empty;
//   5. its mirror released for sitting idle a minute (the app's wall clock
//      moved on at once), then locked, the first call on it says at once
//      that it is locked, with the code deviceNotReady; unlocked, it is
//      mirrored again;
//   6. locked while unplugged by usbmuxd and attached again, the first
//      call on it says it is locked; unlocked, it is mirrored again;
//   7. unpair_device, allowed at the app's console, leaves the phone
//      trusting nobody and listed as not trusted; plugged out and in, it
//      asks its user to trust this computer again.
//
//   node app-iphone.mjs <Tolvane> <pty-run> <tolvane> <tolvane-appledevice>
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, readdirSync, truncateSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { appHome, endAppRun, startHeadlessApp, texts, until } from "./app-home.mjs";
import { startVirtualIPhone } from "./apple-phone.mjs";
import { decodePNG } from "./png.mjs";

const [appPath, ptyRun, bridgePath, devicePath] = process.argv.slice(2);
if (!appPath || !ptyRun || !bridgePath || !devicePath) {
  console.error("usage: node app-iphone.mjs <Tolvane> <pty-run> <tolvane> <tolvane-appledevice>");
  process.exit(2);
}

const APP = "com.vantorel.tolvane.testapp";
const device = "Lab iPhone";
const phone = await startVirtualIPhone(devicePath, { name: device });
const { folder, env } = appHome(appPath, "tolvane-app-iphone-");
env.USBMUXD_SOCKET_ADDRESS = phone.socket;
// The user's setting to mirror every usable device on its own.
mkdirSync(join(env.XDG_CONFIG_HOME, "Tolvane"), { recursive: true });
writeFileSync(join(env.XDG_CONFIG_HOME, "Tolvane", "defaults.json"), JSON.stringify({ autoMirror: true }));
// The app's wall clock runs ahead of this computer's by as many seconds as
// this file is long (tests/support/preload/wall-clock-shift.cpp), so that
// a minute of idleness passes at once.
const clockShift = join(folder, "wall-clock-shift");
writeFileSync(clockShift, "");
env.LD_PRELOAD = join(dirname(ptyRun), "wall-clock-shift.so");
env.WALL_CLOCK_SHIFT_FILE = clockShift;
const run = { folder, env, ports: [] };
const events = [];
let bridge;
try {
  await startHeadlessApp(run, appPath, ptyRun, (event) => events.push(event));
  bridge = new Client({ name: "app-iphone", version: "1.0.0" });
  await bridge.connect(new StdioClientTransport({ command: bridgePath, args: [], env, stderr: "inherit" }));
  const call = (name, args = {}) => bridge.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
  const text = async (name, args = {}) => {
    const answer = await call(name, args);
    assert.ok(!answer.isError, `${name} failed: ${texts(answer)}`);
    return texts(answer);
  };
  // A risky tool's answer once the user allows it at the app's console.
  const allowed = async (name, args) => {
    const before = events.filter((event) => event.event === "approval").length;
    const answer = call(name, args);
    const asked = await until(() => events.filter((event) => event.event === "approval")[before], 60);
    assert.equal(asked.tool, name, JSON.stringify(asked));
    run.app.stdin.write("y\n");
    const done = await answer;
    assert.ok(!done.isError, `${name} failed: ${texts(done)}`);
    return texts(done);
  };
  const listing = async () => (await text("list_devices")).split("\n").find((line) => line.includes(phone.udid));
  const screen = () => phone.json("screen");
  // What the app logged so far, its earlier launches' logs included.
  const appLog = () => readdirSync(folder, { recursive: true })
    .filter((entry) => /(^|\/)Tolvane(\.\d+)?\.log$/.test(entry))
    .map((entry) => readFileSync(join(folder, entry), "utf8")).join("\n");
  const element = async (id) => (await screen()).elements?.find((each) => each.id === id);
  // The console's status texts for the phone from the `from`th event on.
  const statusTexts = (from = 0) =>
    events.slice(from).filter((event) => event.event === "device" && event.udid === phone.udid)
      .map((event) => event.state_text);
  const live = "mirroring (agents can act on it)";
  // Once a session is live the bridge pairs with the phone for Wi-Fi, and
  // the phone shows the pairing code meanwhile: a tap then lands on that
  // prompt, as on a real phone. Wait for the pairing record and the prompt's end.
  const pairings = join(env.XDG_DATA_HOME, "Tolvane", "RemotePairing");
  const pairedForWiFi = () =>
    until(async () => {
      const saved = existsSync(pairings) && readdirSync(pairings).some((name) => name.endsWith(".rppairing"));
      return saved && (await screen()).alert === undefined;
    }, 60);

  // 1. Listed, not trusted, until the user taps Trust on the phone.
  assert.equal(await phone.control("trust"), "ok pending");
  const untrusted = await until(async () => {
    const line = await listing();
    return line?.includes("Not Trusted") ? line : null;
  }, 90);
  assert.match(untrusted, new RegExp(`^\\*? ?${device} — iPhone 17 \\(iPhone18,3\\), iOS 27\\.0, USB, udid ${phone.udid}, blocked: Not Trusted`));
  await phone.ask("press Trust");
  await until(async () => (await phone.control("trust")) === "ok trusted", 60);
  await until(async () => (await listing())?.endsWith(", ready"), 60);
  // The session goes live by itself.
  await until(() => statusTexts().includes(live), 90);
  await pairedForWiFi();

  // 2. The live session acts on the phone. The test app its home screen
  // shows is installed, so it launches as it is.
  await text("launch_app", { device, bundle_id: APP, then: "none" });
  await until(async () => {
    const shown = await screen();
    return shown.screen === "app" && shown.app === APP;
  }, 30);
  // Its process is known by its bundle, as the phone runs it.
  const running = JSON.parse(await phone.ask("processes")).find((each) => each.bundle === APP);
  assert.ok(running, "the phone runs the test app");
  const processes = await text("list_processes", { device, apps_only: true });
  assert.match(processes, new RegExp(`^${running.pid} +\\S+ +${APP.replace(/\./g, "\\.")}$`, "m"));
  // A web address opens in Safari, which shows its page under that address.
  // Whether the answer saw the screen change depends on how soon the phone's
  // picture came; what the phone shows settles it.
  const opened = await allowed("open_url", { device, url: "https://example.com/" });
  assert.match(opened, new RegExp(`^(Opened|Asked ${device} to open) https://example\\.com/`));
  await until(async () => (await screen()).app === "com.apple.mobilesafari", 30);
  await until(async () => (await element("address"))?.value === "https://example.com/", 30);
  // The test app's own scheme opens in the test app, which shows the URL
  // it was handed (the phone answers which app declares the scheme).
  const deepLink = "tolvanetest://hello?from=agent";
  assert.match(await allowed("open_url", { device, url: deepLink }),
    new RegExp(`^(Opened|Asked ${device} to open) ${deepLink.replace(/[?.]/g, "\\$&")}`));
  await until(async () => (await element("openedURL"))?.value === deepLink, 30);
  assert.equal((await screen()).app, APP);
  const elements = await until(async () => {
    const answer = await call("list_elements", { device });
    return !answer.isError && /Button "Count" value="0"/.test(texts(answer)) ? texts(answer) : null;
  }, 60);
  assert.match(elements, /TextField "Name"/);
  const counter = elements.match(/(e\d+) Button "Count"/)[1];
  await text("tap", { device, ref: counter, then: "none" });
  await until(async () => (await element("counter"))?.value === "1", 30);

  const shot = await call("take_screenshot", { device });
  assert.ok(!shot.isError, texts(shot));
  const image = shot.content.find((piece) => piece.type === "image");
  assert.ok(image, "the screenshot answer holds a picture");
  const [width, height] = (await screen()).size;
  assert.match(texts(shot), new RegExp(`^${device}: ${width}x${height} points`));
  assert.ok(Buffer.from(image.data, "base64").length > 1000, "the picture is more than a header");

  await text("press_button", { device, button: "home" });
  await until(async () => (await screen()).screen === "home", 30);

  await text("set_location", { device, latitude: 48.8566, longitude: 2.3522 });
  const where = await phone.json("location");
  assert.deepEqual([where.location?.latitude, where.location?.longitude], [48.8566, 2.3522], JSON.stringify(where));

  // Wi-Fi off through Settings, which the cable allows; with the home
  // screen in front before, Settings stays in front on its Wi-Fi page.
  assert.equal(await text("set_connectivity", { device, wifi: false }), `${device}: Turned Wi-Fi off.`);
  const settings = await screen();
  assert.equal(settings.app, "com.apple.Preferences");
  assert.equal(settings.elements.find((each) => each.id === "wifiSwitch")?.value, "0", JSON.stringify(settings));
  // Bluetooth off asks "Turn Off Bluetooth?" in Settings, which the tool confirms.
  assert.equal(await text("set_connectivity", { device, bluetooth: false }), `${device}: Turned Bluetooth off.`);
  const bluetooth = await screen();
  assert.equal(bluetooth.appAlert, undefined, JSON.stringify(bluetooth));
  assert.equal(bluetooth.elements.find((each) => each.id === "bluetoothSwitch")?.value, "0", JSON.stringify(bluetooth));

  const apps = await text("list_apps", { device });
  assert.match(apps, new RegExp(`^Tolvane Test — ${APP.replace(/\./g, "\\.")} \\(1\\.0\\)$`, "m"));
  assert.match(apps, /^Settings — com\.apple\.Preferences/m);
  // The test app still runs behind Settings: terminating it ends its process.
  assert.equal(await text("terminate_app", { device, bundle_id: APP }), `Terminated ${APP}.`);
  assert.ok(!JSON.parse(await phone.ask("processes")).some((each) => each.bundle === APP), "the test app's process ended");

  // An app built on this computer goes onto the phone over its cable, and
  // the phone lists it and runs it.
  const SKETCH = "com.vantorel.tolvane.sketch";
  const sketch = join(folder, "Sketch.app");
  mkdirSync(sketch, { recursive: true });
  writeFileSync(
    join(sketch, "Info.plist"),
    `<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>` +
      `<key>CFBundleIdentifier</key><string>${SKETCH}</string>` +
      `<key>CFBundleDisplayName</key><string>Tolvane Sketch</string>` +
      `<key>CFBundleURLTypes</key><array><dict><key>CFBundleURLSchemes</key>` +
      `<array><string>tolvanesketch</string></array></dict></array></dict></plist>\n`,
  );
  assert.equal(await allowed("install_app", { device, path: sketch }), `Installed ${SKETCH}.`);
  assert.ok(JSON.parse(await phone.ask("apps")).some((each) => each.bundle === SKETCH), "the phone lists the sketch app");
  // The scheme its Info.plist declares opens it.
  await allowed("open_url", { device, url: "tolvanesketch://new" });
  await until(async () => (await screen()).app === SKETCH, 30);
  await text("launch_app", { device, bundle_id: SKETCH, then: "none" });
  await until(async () => (await screen()).app === SKETCH, 30);

  // A project built on this computer for the phone is installed over its
  // cable and started there, as Xcode's build and run does (the phone has
  // no screens of its own for an app it doesn't know, so its launch record
  // tells that it started).
  const BUILT = "com.vantorel.tolvane.built";
  const project = join(folder, "Built", "Built.xcodeproj");
  mkdirSync(project, { recursive: true });
  writeFileSync(join(project, "standin-build.json"),
    JSON.stringify({ schemes: { Built: { productName: "Built", bundleIdentifier: BUILT } } }));
  const built = await allowed("build_and_run", { device, project_path: dirname(project) });
  assert.match(built, new RegExp(`^Built Built, installed and launched ${BUILT.replace(/\./g, "\\.")} in `));
  assert.ok(JSON.parse(await phone.ask("apps")).some((each) => each.bundle === BUILT), "the phone lists the built app");
  // The phone's own record of what it was asked to start: the built app, last.
  assert.equal(JSON.parse(await phone.ask("launches")).at(-1)?.bundle, BUILT);
  // Nothing on the way, the URLs opened before included, was told that the
  // connected phone wasn't found.
  assert.ok(!appLog().includes("The specified device was not found"), "a tool heard the phone wasn't found");

  // The log as the phone writes it while the tool reads.
  const reading = text("get_device_log", { device, seconds: 20 });
  await until(async () => (await phone.control("log-readers")) !== "ok 0", 30);
  await phone.ask("log Dec 20 12:00:00 Lab-iPhone TolvaneTest[412] <Notice>: counter shown");
  const log = await reading;
  assert.match(log, /TolvaneTest.*counter shown/);

  // The app's container as the phone keeps it.
  const container = await phone.ask(`afc-container ${APP}`);
  mkdirSync(join(container, "Documents"), { recursive: true });
  writeFileSync(join(container, "Documents", "notes.txt"), "eleven byte");
  const files = await text("app_files", { device, bundle_id: APP, action: "list", path: "Documents" });
  assert.match(files, /^notes\.txt {2}11 bytes/m);

  // An app that crashes as it starts: launch_app says so rather than that
  // it launched, and the phone's crash report of it is listed.
  await phone.ask(`crash-on-launch ${APP}`);
  const crashed = await call("launch_app", { device, bundle_id: APP, then: "none" });
  assert.ok(crashed.isError, texts(crashed));
  assert.match(texts(crashed), new RegExp(`^Error: ${APP.replace(/\./g, "\\.")} crashed on launch on ${device}: `));
  assert.notEqual((await screen()).app, APP);
  assert.match(await text("list_crashes", { device, process: APP }), /tolvanetest-[-0-9]+\.ips/);
  await phone.ask(`crash-on-launch ${APP} off`);

  // 3. Unplugged: the session tries to reconnect, and the phone stays
  // listed as not connected.
  const unplugged = events.length;
  await phone.end();
  const gone = await until(async () => {
    const line = await listing();
    return line?.includes("blocked: Can't Connect") ? line : null;
  }, 60);
  assert.match(gone, /, blocked: Can't Connect — device is not connected$/);
  // The session's own reconnect tries again before it gives up, and the
  // console shows that attempt. The app's later reconnects may stop and fail
  // again faster than the console looks, so only their end is certain: the
  // texts end with the failure.
  const blocked = "blocked: Can't Connect — device is not connected";
  const afterUnplug = () => statusTexts(unplugged);
  await until(() => afterUnplug().includes("connecting…") && afterUnplug().at(-1) === blocked, 30).catch(() => {});
  assert.ok(afterUnplug().includes("connecting…"), JSON.stringify(afterUnplug()));
  assert.equal(afterUnplug().at(-1), blocked, JSON.stringify(afterUnplug()));
  // So do the tools that read the phone's data, in the same words, each
  // with the code of a device that is there but can't serve the call yet.
  for (const [name, args] of [["list_elements", {}], ["list_crashes", {}], ["get_crash", { process: "TolvaneTest" }],
    ["app_files", { bundle_id: APP, action: "list", path: "Documents" }], ["get_device_log", { seconds: 1 }]]) {
    const answer = await call(name, { device, ...args });
    assert.equal(texts(answer), `Error: ${device} isn't ready: device is not connected. Ask the user to connect it ` +
      "to this computer (with a cable, or on the same Wi-Fi), then try again.", name);
    assert.equal(answer.structuredContent?.error?.code, "deviceNotReady", `${name}: ${JSON.stringify(answer.structuredContent)}`);
  }
  // Plugged back: the same phone, trusted still, mirrored again by itself.
  const pluggedBack = events.length;
  await phone.start();
  await until(async () => (await listing())?.endsWith(", ready"), 90);
  await until(() => statusTexts(pluggedBack).includes(live), 90);
  await pairedForWiFi();
  // A reconnect attempt of the unplugged phone that is still under way when
  // it comes back may report first; the phone's own first word is "ready",
  // or, when the console looks only once its mirror is up, the mirror:
  // trusted still, never asked again.
  const backAgain = statusTexts(pluggedBack).filter(
    (state) => state !== "connecting…" && !state.startsWith("blocked: Can't Connect"));
  assert.ok(["ready", live].includes(backAgain[0]), JSON.stringify(statusTexts(pluggedBack)));
  // What was installed on it is still there, as on a phone that restarts.
  assert.ok(JSON.parse(await phone.ask("apps")).some((each) => each.bundle === SKETCH), "the sketch app stays installed");
  assert.match(await text("list_apps", { device }), new RegExp(`^Tolvane Sketch — ${SKETCH.replace(/\./g, "\\.")}`, "m"));
  await text("launch_app", { device, bundle_id: APP, then: "none" });
  await until(async () => (await screen()).app === APP, 30);
  // Taps the element of the row `row` (its type and label) once a listing shows it.
  const tapListed = async (row) => {
    const pattern = new RegExp(`(e\\d+) ${row}`);
    const shown = await until(async () => {
      const answer = await call("list_elements", { device });
      return !answer.isError && pattern.test(texts(answer)) ? texts(answer) : null;
    }, 60);
    await text("tap", { device, ref: shown.match(pattern)[1], then: "none" });
  };
  // 4. Typing into the test app's field (tapped first), read back from the
  // phone's own field.
  const typeIntoTheField = async () => {
    await tapListed('TextField "Name"');
    await until(async () => (await screen()).focused === "name", 30);
    await text("type_text", { device, text: "Zoë 7", then: "none" });
    await until(async () => (await element("name"))?.value === "Zoë 7", 30);
  };
  await typeIntoTheField();
  // An app ended starts afresh: launched again, by either way, it shows its
  // first screen with its field empty, not what it held before it ended.
  for (const relaunch of [false, true]) {
    assert.equal(await text("terminate_app", { device, bundle_id: APP }), `Terminated ${APP}.`);
    await until(async () => (await screen()).screen === "home", 30);
    // The phone's home screen has no text field: keys typed there go
    // nowhere, and the answer says they weren't checked.
    if (relaunch)
      assert.equal(await text("type_text", { device, text: "hello", then: "none" }),
        "Typed 5 characters. Not checked: no text field on screen has the cursor or changed after the keys, so " +
        "they may have gone nowhere. If the text belongs in a field, fill it (fill) or tap it first, then read it " +
        "back (list_elements).");
    await text("launch_app", { device, bundle_id: APP, relaunch, then: "none" });
    await until(async () => (await screen()).app === APP, 30);
    assert.equal((await element("name"))?.value ?? "", "", `relaunch: ${relaunch}`);
    // Filled again for the next round.
    if (!relaunch) await typeIntoTheField();
  }

  // On the test app's Rows list the phone describes the list but none of
  // its rows: what a scroll moved, only the picture tells, and "changes"
  // says so by it. The phone's own screenshot shows what the list shows.
  let rowShots = 0;
  const listShows = async () => {
    const path = join(folder, `rows-${++rowShots}.png`);
    await phone.ask(`screenshot ${path}`);
    const picture = decodePNG(readFileSync(path));
    const scale = picture.width / 402;
    return picture.rows.slice(Math.ceil(100 * scale), Math.floor(852 * scale))
      .map((row) => row.toString("base64")).join("");
  };
  await tapListed('Button "List"');
  await until(async () => (await screen()).title === "Rows", 30);
  const rowsListing = await until(async () => {
    const shown = await text("list_elements", { device });
    return /CollectionView/.test(shown) ? shown : null;
  }, 30);
  assert.doesNotMatch(rowsListing, /Row \d+/, "the phone describes no row");
  const moved = /\n~ e\d+ CollectionView .*\(what it shows changed, by the picture/;
  const atTop = await listShows();
  const scrolled = await text("scroll", { device, direction: "down", distance: 400, then: "changes" });
  assert.match(scrolled, moved, scrolled);
  assert.doesNotMatch(scrolled, /Nothing changed on screen/, scrolled);
  const further = await listShows();
  assert.notEqual(further, atTop, "the phone's list moved");
  const swiped = await text("swipe", { device, from_x: 200, from_y: 300, to_x: 200, to_y: 700, then: "changes" });
  assert.match(swiped, moved, swiped);
  assert.notEqual(await listShows(), further, "the phone's list moved back");
  // At the top, a scroll further up moves nothing, and the picture says so.
  await text("scroll", { device, direction: "up", distance: 2000, then: "none" });
  await text("list_elements", { device });
  const top = await listShows();
  const unmoved = await text("scroll", { device, direction: "up", distance: 400, then: "changes" });
  assert.equal(await listShows(), top, "the phone's list stayed");
  assert.match(unmoved, /\nNothing changed on screen\./, unmoved);
  await text("launch_app", { device, bundle_id: APP, relaunch: true, then: "none" });
  await until(async () => (await screen()).title === "Tolvane Test", 30);

  // 5. Nobody uses the mirror for a minute: the app lets it go. Locked
  // then, the phone is mirrored again for the next call, whose session
  // finds the lock as it connects and stops for it; the call says so at
  // once, in the words and with the code of a device that isn't ready.
  const releasedWhileIdle = () => (appLog().match(/\] mirror released while idle/g) ?? []).length;
  const releasesBefore = releasedWhileIdle();
  truncateSync(clockShift, 61);
  await until(() => releasedWhileIdle() > releasesBefore, 30);
  await phone.ask("lock");
  const idleLocked = events.length;
  const refused = await call("list_elements", { device });
  assert.ok(refused.isError, texts(refused));
  assert.match(texts(refused), new RegExp(`^Error: ${device} isn't ready \\(Locked\\)\\. Unlock ${device}\\. `));
  assert.equal(refused.structuredContent?.error?.code, "deviceNotReady", JSON.stringify(refused.structuredContent));
  assert.equal(refused.structuredContent?.error?.inputSent, false, JSON.stringify(refused.structuredContent));
  await phone.ask("unlock");
  await until(() => statusTexts(idleLocked).includes(live), 90);
  await until(async () => (await listing())?.endsWith(", ready"), 60);

  // 6. Locked while its cable is out, and plugged back with no mirror
  // open: the first call on it says it is locked, and once unlocked it is
  // mirrored again by itself.
  await phone.ask("detach");
  await until(async () => !(await listing())?.endsWith(", ready"), 60);
  await phone.ask("lock");
  const locked = events.length;
  await phone.ask("attach");
  // Attached again, the phone's record is made anew: for a moment on a busy
  // machine no device answers to its name.
  const lockedAnswer = await until(async () => {
    if ((await listing()) === undefined) return null;
    const answer = texts(await call("list_elements", { device }));
    return answer.startsWith("Error: No device matches") ? null : answer;
  }, 60);
  assert.match(lockedAnswer, new RegExp(`^Error: ${device} isn't ready \\(Locked\\)\\. Unlock ${device}\\. `));
  await phone.ask("unlock");
  await until(() => statusTexts(locked).includes(live), 90);
  await until(async () => (await listing())?.endsWith(", ready"), 60);

  // 7. Unpairing, allowed at the console.
  const approvals = () => events.filter((event) => event.event === "approval");
  const earlier = approvals().length;
  const unpairing = call("unpair_device", { device });
  const asked = await until(() => approvals()[earlier], 60);
  assert.equal(asked.title, "An agent asks to unpair a device");
  run.app.stdin.write("y\n");
  const unpaired = await unpairing;
  assert.ok(!unpaired.isError, texts(unpaired));
  assert.match(texts(unpaired), new RegExp(`^Unpaired ${device}: it no longer trusts this computer`));
  assert.equal(await phone.control("trust"), "ok none");
  assert.match((await listing()) ?? "", /blocked: Not Trusted/);
  // Plugged out and in again, it asks its user once more to trust this
  // computer, and trusted, it is ready again.
  await phone.ask("detach");
  await phone.ask("attach");
  await until(async () => (await phone.control("trust")) === "ok pending", 60);
  assert.match(JSON.stringify((await screen()).alert), /Trust This Computer/);
  await phone.ask("press Trust");
  await until(async () => (await phone.control("trust")) === "ok trusted", 60);
  await until(async () => (await listing())?.endsWith(", ready"), 90);
} catch (error) {
  // The failure first, where a shortened output keeps it; then what the
  // app logged, for its story.
  console.error(error);
  for (const entry of readdirSync(folder, { recursive: true })) {
    if (!/(^|\/)Tolvane(\.\d+)?\.log$/.test(entry)) continue;
    console.error(`--- ${entry}, its end:`);
    console.error(readFileSync(join(folder, entry), "utf8").split("\n").slice(-150).join("\n"));
  }
  throw error;
} finally {
  await bridge?.close().catch(() => {});
  await endAppRun(run);
  await phone.remove();
}
