// rotate on a virtual Android phone through the official MCP client: the
// phone's display turns, and what the agent is given afterwards is the
// turned screen's. The frames list_elements gives lie on what the phone
// draws in its own screencap, and a tap of a ref acts on that element and
// no other, judged by the phone's UI Automator dump.
import assert from "node:assert/strict";
import { openTestApp, screenNodes, startVirtualPhone, until, useThePhoneWithAPlaceholderServer } from "./android-phone.mjs";
import { decodePNG, pixel } from "./png.mjs";
import { withSimSession } from "./sim-session.mjs";

const serverPath = process.argv[2];
const phone = await startVirtualPhone(serverPath);
const APP = "com.vantorel.tolvane.testapp";
const DEVICE = "Pixel 9";
// The phone's density, 420 dpi: pixels a point.
const SCALE = 420 / 160;
// The test app's buttons are filled with this blue.
const BUTTON_BLUE = [0x1a, 0x73, 0xe8];

const node = (id) => screenNodes(phone)[`${APP}:id/${id}`] ?? {};
const screencap = () =>
  decodePNG(phone.adb(["-s", phone.serial, "exec-out", "screencap -p"], { encoding: "buffer", maxBuffer: 64 << 20 }));
const rotation = () => /<hierarchy rotation="(\d)"/.exec(phone.shell("uiautomator dump /dev/tty"))?.[1];

// A listing's header size and each element's ref and frame, by label.
function listing(text) {
  const [, width, height] = /accessibility tree, (\d+)x(\d+) points/.exec(text) ?? [];
  const elements = {};
  for (const [, ref, label, x, y, w, h] of text.matchAll(/(e\d+) \w+ "([^"]+)"[^\n]*\((\d+),(\d+),(\d+),(\d+)\)/g))
    elements[label] = { ref, frame: [x, y, w, h].map(Number) };
  return { size: [Number(width), Number(height)], elements };
}

useThePhoneWithAPlaceholderServer(phone);
await withSimSession(serverPath, async (session) => {
  await openTestApp(session, phone, DEVICE, '"Count 0"');

  let turned = rotation();
  assert.equal(turned, "0");
  for (const orientation of ["landscape_left", "landscape_right", "portrait"]) {
    const wide = orientation !== "portrait";
    await session.text("rotate", { device: DEVICE, orientation });
    const before = turned;
    await until(() => (turned = rotation()) !== before, 20);
    assert.equal(turned !== "0", wide, `${orientation}: rotation ${turned}`);

    // The phone draws its screen turned: what the agent lists is its size.
    const shot = screencap();
    assert.equal(shot.width > shot.height, wide, `${orientation}: ${shot.width}x${shot.height}`);
    const shown = await session.until(async () => {
      const listed = listing(await session.text("list_elements", { device: DEVICE }));
      return listed.size[0] > listed.size[1] === wide && listed.elements["Wi-Fi"] ? listed : null;
    }, 30);
    assert.ok(Math.abs(shown.size[0] * SCALE - shot.width) <= SCALE, `${shown.size} on ${shot.width}x${shot.height}`);
    assert.ok(Math.abs(shown.size[1] * SCALE - shot.height) <= SCALE, `${shown.size} on ${shot.width}x${shot.height}`);

    // Count's frame is where the phone painted the button: blue at its
    // rounded left end, clear of its centred label.
    const count = Object.entries(shown.elements).find(([label]) => label.startsWith("Count "))[1];
    const [x, y, , h] = count.frame;
    assert.deepEqual(pixel(shot, (x + h / 2) * SCALE, (y + h / 2) * SCALE), BUTTON_BLUE, `${orientation}: ${count.frame}`);

    // A tap of the switch's ref flips the switch and touches nothing else.
    const was = { wifi: node("wifi").checked, count: node("counter").text, volume: node("volume").text };
    await session.text("tap", { device: DEVICE, ref: shown.elements["Wi-Fi"].ref, then: "none" });
    await until(() => node("wifi").checked !== was.wifi, 20);
    assert.equal(node("counter").text, was.count, orientation);
    assert.equal(node("volume").text, was.volume, orientation);

    // And one of the button's ref counts.
    await session.text("tap", { device: DEVICE, ref: count.ref, then: "none" });
    await until(() => node("counter").text !== was.count, 20);
    assert.equal(node("volume").text, was.volume, orientation);
  }
});
