// handle_alert on a virtual Android phone through the official MCP client:
// the test app's alert is the framework's AlertDialog (its parentPanel, its
// title, button1 and button2), and action=accept, action=dismiss and a
// button's name each tap that button, judged by the phone's own UI
// Automator dump: the place tapped lies in the button's bounds and the
// alert is gone. With no alert on screen nothing is tapped.
import assert from "node:assert/strict";
import { openTestApp, screenNodes, startVirtualPhone, until, useThePhoneWithAPlaceholderServer } from "./android-phone.mjs";
import { withSimSession } from "./sim-session.mjs";

const serverPath = process.argv[2];
const phone = await startVirtualPhone(serverPath);
const APP = "com.vantorel.tolvane.testapp";
const DEVICE = "Pixel 9";
// The phone's density, 420 dpi: pixels a point.
const SCALE = 420 / 160;

const PANEL = "android:id/parentPanel";
const BUTTONS = { OK: "android:id/button1", Cancel: "android:id/button2" };
const bounds = (node) => node.bounds.match(/\d+/g).map(Number);

useThePhoneWithAPlaceholderServer(phone);
await withSimSession(serverPath, async (session) => {
  await openTestApp(session, phone, DEVICE, '"Show Alert"');

  assert.match(
    await session.failure("handle_alert", { device: DEVICE, action: "accept" }),
    /^Error: Found no alert button to accept on Pixel 9\..* Nothing was tapped: call take_screenshot or list_elements to see the screen\.$/,
  );

  const cases = [
    [{ action: "accept" }, "OK"],
    [{ action: "dismiss" }, "Cancel"],
    [{ button: "cancel" }, "Cancel"],
  ];
  for (const [args, tapped] of cases) {
    await session.text("tap_text", { device: DEVICE, text: "Show Alert", then: "none" });
    await until(() => screenNodes(phone)[PANEL], 20);
    const shown = screenNodes(phone);
    assert.equal(shown["android:id/alertTitle"]?.text, "Hello");
    const [left, top, right, bottom] = bounds(shown[BUTTONS[tapped]]);
    assert.equal(shown[BUTTONS[tapped]].text, tapped);

    const answer = await session.text("handle_alert", { device: DEVICE, ...args });
    const [, x, y] = new RegExp(`^Tapped "${tapped}" at \\((\\d+), (\\d+)\\)\\.`).exec(answer) ?? [];
    assert.ok(x, `${JSON.stringify(args)}: ${answer}`);
    // The point is whole points cut toward zero: it lies in the button
    // within a point.
    assert.ok(x * SCALE >= left - SCALE && x * SCALE <= right && y * SCALE >= top - SCALE && y * SCALE <= bottom,
      `(${x}, ${y}) in points is not on ${tapped}'s [${left},${top}][${right},${bottom}]`);
    await until(() => !screenNodes(phone)[PANEL], 20);
    assert.ok(screenNodes(phone)[`${APP}:id/hello`], "the app's screen is back");
  }
});
