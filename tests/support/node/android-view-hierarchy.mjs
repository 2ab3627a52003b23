// view_hierarchy on a virtual Android phone through the official MCP client:
// the test app's views come from the phone's view dump, each with the class,
// text and place the phone's own UI Automator dump gives it.
import assert from "node:assert/strict";
import { openTestApp, screenNodes, startVirtualPhone, useThePhoneWithAPlaceholderServer } from "./android-phone.mjs";
import { withSimSession } from "./sim-session.mjs";

const serverPath = process.argv[2];
const phone = await startVirtualPhone(serverPath);
const APP = "com.vantorel.tolvane.testapp";
const DEVICE = "Pixel 9";

const screen = () => screenNodes(phone);

useThePhoneWithAPlaceholderServer(phone);
await withSimSession(serverPath, async (session) => {
  await openTestApp(session, phone, DEVICE, "Tolvane Test");

  const views = (await session.text("view_hierarchy", { device: DEVICE })).split("\n");
  assert.match(views[0], /^Tolvane Test on Pixel 9: \d+ views, captured just now\.$/);
  assert.match(views[1], /^Android: each view's class, bounds, text, description and resource id/);
  assert.equal(views[2], "Note: Android apps can't be debugged yet, so only each view's basic properties show.");

  // Every view of the app that the phone names appears with its class and
  // text; the frame's place in points follows the dump's pixel bounds.
  const dump = screen();
  for (const [id, className] of [["counter", "Button"], ["wifi", "Switch"], ["list", "Button"]]) {
    const node = dump[`${APP}:id/${id}`];
    assert.ok(node, id);
    const text = node.text || node["content-desc"];
    const line = views.find((row) => row.includes(` ${className} “${text}”`));
    assert.ok(line, `${id}: ${views.join("\n")}`);
    const [left, top] = node.bounds.match(/\d+/g).map(Number);
    const [x, y] = line.match(/\(([\d.]+), ([\d.]+),/).slice(1).map(Number);
    assert.ok(Math.abs(x / y - left / top) < 0.02, `${line} vs ${node.bounds}`);
  }

  // One view: its properties from the dump, and no constraints.
  const ref = views.find((row) => row.includes("Switch “Wi-Fi”")).trim().split(" ")[0];
  const one = (await session.text("view_hierarchy", { view: ref })).split("\n");
  assert.equal(one[4], `${ref} Switch – Wi-Fi`);
  assert.ok(one.includes("No constraints on Android."), one.join("\n"));
  assert.ok(one.some((row) => row.startsWith("  identifier: ")), one.join("\n"));
});
