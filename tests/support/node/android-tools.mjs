// An agent drives a virtual Android phone through the official MCP client
// and `mcp-test-server --sim-home`, with Debian's adb server between them:
// the test app is launched, read, tapped and typed into (its field filled,
// emptied, submitted, and typed at with no field focused), keys, swipes and
// screenshots reach it, apps are listed and stopped, the clipboard goes
// both ways, the log is read and a shake is refused. Each effect is judged
// by the phone's own answers (its UI Automator dump, its shell).
import assert from "node:assert/strict";
import { screenNodes, startVirtualPhone, until, useThePhoneWithAPlaceholderServer } from "./android-phone.mjs";
import { withSimSession } from "./sim-session.mjs";

const serverPath = process.argv[2];
const phone = await startVirtualPhone(serverPath);
const APP = "com.vantorel.tolvane.testapp";
const DEVICE = "Pixel 9";

const screen = () => screenNodes(phone);
const counterText = () => screen()[`${APP}:id/counter`]?.text;
const nameText = () =>
  (screen()[`${APP}:id/name`]?.text ?? "").replace(/&#(\d+);/g, (_, n) => String.fromCodePoint(Number(n)))
    .replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");

useThePhoneWithAPlaceholderServer(phone);
await withSimSession(serverPath, async (session) => {
  await session.until(async () => (await session.text("list_devices")).includes(DEVICE), 60);

  // The launcher shows no text field, by the phone's own dump: keys typed
  // there go nowhere, and the answer says they weren't checked.
  const dump = phone.shell("uiautomator dump /dev/tty");
  assert.ok(dump.includes("<node") && !dump.includes("EditText"), dump);
  assert.equal(await session.text("type_text", { device: DEVICE, text: "hello", then: "none" }),
    "Typed 5 characters. Not checked: no text field on screen has the cursor or changed after the keys, so they " +
    "may have gone nowhere. If the text belongs in a field, fill it (fill) or tap it first, then read it back " +
    "(list_elements).");

  await session.text("launch_app", { device: DEVICE, bundle_id: APP, then: "none" });
  await until(() => phone.shell("dumpsys activity activities").includes(APP), 30);

  const elements = await session.text("list_elements", { device: DEVICE });
  assert.match(elements, /Count 0/);
  const ref = elements.match(/(e\d+)[^\n]*Count 0/)?.[1];
  assert.ok(ref, elements);

  await session.text("tap", { device: DEVICE, ref, then: "none" });
  await until(() => counterText() === "Count 1", 20);

  const field = (await session.text("list_elements", { device: DEVICE })).match(/(e\d+)[^\n]*Name/)?.[1];
  assert.ok(field);
  await session.text("tap", { device: DEVICE, ref: field, then: "none" });
  const typed = "Crème brûlée 👩‍💻";
  await session.text("type_text", { device: DEVICE, text: typed, then: "none" });
  await until(() => nameText() === typed, 20);

  await session.text("press_key", { device: DEVICE, key: "delete" });
  await until(() => nameText() === typed.slice(0, -"👩‍💻".length) || nameText().length < typed.length, 20);

  // fill and type_text clear=true replace what the field holds: select-all
  // (Ctrl+A) and Delete empty it as in a phone's EditText. The emptied field
  // reads as its hint, as a phone's does, and that reads as empty: the text
  // goes in once the field is emptied, not after a wait for a field that
  // never reads blank. (Their times go to the log, for a look at them.)
  const timed = async (what, call) => {
    const started = Date.now();
    const answer = await call();
    console.log(`${what} took ${Date.now() - started} ms`);
    return answer;
  };
  assert.match(await timed("fill", () => session.text("fill", { device: DEVICE, ref: field, text: "Grace Hopper", then: "none" })),
    /^Filled .* with 12 characters\.$/);
  await until(() => nameText() === "Grace Hopper", 20);
  assert.equal(await timed("type_text clear", () => session.text("type_text", { device: DEVICE, text: "Zoë", clear: true, then: "none" })),
    "Cleared the field and typed 3 characters.");
  await until(() => nameText() === "Zoë", 20);
  // Emptied by hand, the field shows its hint, in its text and its hint.
  for (let i = 0; i < 3; ++i) await session.text("press_key", { device: DEVICE, key: "delete" });
  await until(() => screen()[`${APP}:id/name`]?.hint === "Your name" && nameText() === "Your name", 20);
  assert.match(await session.text("fill", { device: DEVICE, ref: field, text: "Ada", then: "none" }),
    /^Filled .* with 3 characters\.$/);
  await until(() => nameText() === "Ada", 20);

  // The way to paste that a refusal of too long a text gives: set_clipboard,
  // then Control-V into the focused field, as a phone's EditText takes it
  // from a hardware keyboard.
  await session.text("set_clipboard", { device: DEVICE, text: " Lovelace ✓" });
  assert.equal(await session.text("press_key", { device: DEVICE, key: "v", modifiers: ["control"] }),
    "Pressed control+v.");
  await until(() => nameText() === "Ada Lovelace ✓", 20);

  // With no field that has the cursor, the keys go nowhere, and the answer
  // says so instead of claiming the field took them.
  await session.text("press_key", { device: DEVICE, key: "return" });
  await until(() => screen()[`${APP}:id/name`]?.focused === "false", 20);
  assert.equal(await session.text("type_text", { device: DEVICE, text: "xy", clear: true, then: "none" }),
    "Cleared the field and typed 2 characters. Not checked: no text field on screen has the cursor or changed " +
    "after the keys, so they may have gone nowhere. If the text belongs in a field, fill it (fill) or tap it " +
    "first, then read it back (list_elements).");
  assert.equal(nameText(), "Ada Lovelace ✓");

  // fill's submit presses Return, which a one-line field takes as its editor
  // action and doesn't keep: the keyboard closes and the field lets the
  // cursor go, so text typed next doesn't land after a line break.
  assert.match(await session.text("fill", { device: DEVICE, ref: field, text: "Grace Hopper", submit: true, then: "none" }),
    /^Filled /);
  await until(() => screen()[`${APP}:id/name`]?.focused === "false", 20);
  assert.equal(nameText(), "Grace Hopper");
  assert.match(await session.text("type_text", { device: DEVICE, text: " ok", then: "none" }), /may have gone nowhere/);
  assert.equal(nameText(), "Grace Hopper");

  await session.text("swipe", { device: DEVICE, from_x: 200, from_y: 700, to_x: 200, to_y: 300, then: "none" });

  const shot = await session.callTool("take_screenshot", { device: DEVICE });
  const image = shot.content.find((piece) => piece.type === "image");
  assert.ok(image, JSON.stringify(shot).slice(0, 300));
  const bytes = Buffer.from(image.data, "base64");
  const magic = image.mimeType === "image/png" ? "89504e47" : "ffd8ff";
  assert.equal(bytes.subarray(0, magic.length / 2).toString("hex"), magic, image.mimeType);

  const apps = await session.text("list_apps", { device: DEVICE });
  assert.match(apps, new RegExp(APP.replaceAll(".", "\\.")));

  await session.text("terminate_app", { device: DEVICE, bundle_id: APP });
  await until(() => !phone.shell("dumpsys activity activities").includes(`${APP}/`), 20);

  await session.text("set_clipboard", { device: DEVICE, text: "from the agent ✓" });
  assert.match(await session.text("get_clipboard", { device: DEVICE }), /from the agent ✓/);

  const log = await session.text("get_device_log", { device: DEVICE, seconds: 60 });
  assert.ok(log.length > 0);

  const shake = await session.failure("system_gesture", { device: DEVICE, gesture: "shake" });
  assert.match(shake, /^Error: Nothing was sent: Pixel 9 is a real phone/);
});
