// The button, gesture, back, rotation, fold and crown tools on booted
// virtual devices: an iPhone goes home and locks by its buttons, turns its
// screen to landscape, goes back by the screen's back button; an iPhone
// Duo closes onto its cover screen and opens onto the inner one; a watch scrolls its list by the crown.
// Each check reads the device's own answer: what is in front, what its
// elements show, the size of its screen.
import assert from "node:assert/strict";
import { withSimSession, IOS } from "./sim-session.mjs";

const TEST_APP = "com.vantorel.tolvane.testapp";
const WATCH = "com.apple.CoreSimulator.SimDeviceType.Apple-Watch-Series-11-46mm";
const WATCH_OS = "com.apple.CoreSimulator.SimRuntime.watchOS-27-0";
const DUO = "com.apple.CoreSimulator.SimDeviceType.iPhone-Duo";

// The element listing of a device once it shows `pattern`.
async function listingShowing(session, pattern, args = {}) {
  return session.until(async () => {
    const answer = await session.callTool("list_elements", args);
    const text = answer.content.map((piece) => piece.text).join("\n");
    return !answer.isError && pattern.test(text) ? text : null;
  });
}

async function frontApp(session, args = {}) {
  return (await session.text("get_foreground_app", args)).split("\n")[0];
}

async function untilFront(session, prefix, args = {}) {
  return session.until(async () => ((await frontApp(session, args)).startsWith(prefix) ? true : null));
}

// Width and height of the screen as take_screenshot reports it.
async function screenPoints(session, args = {}) {
  const answer = await session.callTool("take_screenshot", args);
  assert.ok(!answer.isError, JSON.stringify(answer.content));
  const size = answer.content.find((piece) => piece.type === "text").text.match(/: (\d+)x(\d+) points$/);
  assert.ok(size, JSON.stringify(answer.content));
  return [Number(size[1]), Number(size[2])];
}

// The number of the first row a listing shows ("Row 7" gives 7).
function firstRow(listing) {
  const rows = [...listing.matchAll(/"Row (\d+)"/g)].map((match) => Number(match[1]));
  assert.ok(rows.length > 0, `no rows in:\n${listing}`);
  return Math.min(...rows);
}

await withSimSession(process.argv[2], async (session) => {
  // ---- An iPhone: Home, back, gestures, rotation and Lock.
  session.xcrun(["simctl", "launch", session.phone, TEST_APP]);
  await listingShowing(session, /Button "List"/);

  // To the List screen, then back by the navigation bar's back button.
  await session.text("tap_text", { text: "List" });
  await listingShowing(session, /"Row 1"/);
  const back = await session.text("go_back", { then: "elements" });
  assert.match(back, /^Tapped "Tolvane Test" \(Button\) at \(\d+, \d+\)\.\n/);
  assert.match(back, /Button "Count"/);
  assert.doesNotMatch(back, /"Row 1"/);

  // The main screen has nothing to go back to: the edge swipe, and the screen stays.
  assert.equal(
    await session.text("go_back"),
    "No back button on screen, so swiped in from the left edge. Check with list_elements or take_screenshot: on a " +
      "screen with nothing to go back to, it may have done nothing.",
  );
  await listingShowing(session, /Button "Count"/);

  // Home by the button: the Home Screen comes to the front.
  assert.equal(await session.text("press_button", { button: "home" }), "Pressed Home.");
  await untilFront(session, "app: none");
  // The exact wire names only: the tool's schema turns others away.
  assert.match(await session.failure("press_button", { button: "Home" }), /^Invalid value for argument: button\. It must be one of: (.*, )?home(, .*)?\.$/);

  // Home by the gesture.
  session.xcrun(["simctl", "launch", session.phone, TEST_APP]);
  await untilFront(session, "app: Tolvane Test");
  assert.equal(await session.text("system_gesture", { gesture: "go_home" }), "Performed Go Home (swipe up).");
  await untilFront(session, "app: none");
  assert.match(await session.failure("system_gesture", { gesture: "dock" }), /^Invalid value for argument: gesture\. It must be one of: (.*, )?go_home(, .*)?\.$/);

  // The panels the system gestures open, read through the listing: over the
  // app, Home closes Control Center and Notification Center onto it.
  session.xcrun(["simctl", "launch", session.phone, TEST_APP]);
  await untilFront(session, "app: Tolvane Test");
  for (const [gesture, title, shows] of [
    ["control_center", "Control Center", /Button "Airplane Mode"/],
    ["notification_center", "Notification Center", /"No Older Notifications"/],
  ]) {
    assert.equal(await session.text("system_gesture", { gesture }), `Performed ${title}.`);
    await listingShowing(session, shows);
    assert.equal(await session.text("press_button", { button: "home" }), "Pressed Home.");
    await listingShowing(session, /Button "Count"/);
  }
  // The App Switcher has the app's card; Home leaves it for the Home Screen,
  // where Spotlight opens.
  assert.equal(await session.text("system_gesture", { gesture: "app_switcher" }), "Performed App Switcher.");
  await listingShowing(session, /"App Switcher"[^]*Button "Tolvane Test"/);
  await session.text("press_button", { button: "home" });
  await untilFront(session, "app: none");
  assert.equal(await session.text("system_gesture", { gesture: "spotlight" }), "Performed Spotlight Search.");
  await listingShowing(session, /"Siri Suggestions"/);
  await session.text("press_button", { button: "home" });
  await listingShowing(session, /Icon "Settings"/);

  // Landscape: the app's screen turns with the device.
  session.xcrun(["simctl", "launch", session.phone, TEST_APP]);
  await untilFront(session, "app: Tolvane Test");
  const [width, height] = await screenPoints(session);
  assert.ok(height > width, `${width}x${height}`);
  assert.match(await session.text("rotate", { orientation: "landscape_left" }), /^(Rotated to|Turned the device to) landscape_left\./);
  await session.until(async () => {
    const [w, h] = await screenPoints(session);
    return w === height && h === width;
  });
  assert.equal(
    await session.failure("rotate", { orientation: "landscape" }),
    "Invalid value for argument: orientation. It must be one of: portrait, landscape_left, landscape_right, portrait_upside_down.",
  );
  assert.match(await session.text("rotate", { orientation: "portrait" }), /^(Rotated to|Turned the device to) portrait\./);
  await session.until(async () => {
    const [w, h] = await screenPoints(session);
    return w === width && h === height;
  });

  // A shake: the app in front answers it with its "Shaken" alert.
  assert.match(await session.text("system_gesture", { gesture: "shake" }), /^Shook .+\.$/);
  await listingShowing(session, /Shaken/);
  await session.text("tap_text", { text: "OK" });
  await session.until(async () => {
    const answer = await session.callTool("list_elements", {});
    return /Shaken/.test(answer.content.map((piece) => piece.text).join("\n")) ? null : true;
  });

  // Lock: the screen goes dark and shows no app; pressed again, it wakes.
  assert.equal(
    await session.text("press_button", { button: "lock" }),
    "Pressed Lock. If that locked Test Phone, only the user can unlock it (Face ID or passcode): ask them with " +
      "request_human_action when you need it unlocked.",
  );
  // The dark screen has no elements, and nothing for text recognition to read.
  await listingShowing(session, /No elements found\.$/);
  assert.match(await session.text("press_button", { button: "lock" }), /^Pressed Lock\. /);
  await listingShowing(session, /Button "Count"/);

  // An iPhone neither folds nor has a crown.
  assert.deepEqual(await session.refusal("fold", { posture: "open" }), {
    text: "Error: Test Phone doesn't fold: fold moves the hinge of a foldable device only. Name a foldable with " +
      "device, or turn this one with rotate.",
    code: "unsupported",
  });
  assert.deepEqual(await session.refusal("turn_crown", { amount: 60 }), {
    text: "Error: Test Phone has no Digital Crown: turn_crown turns an Apple Watch's only. Scroll this device with " +
      "scroll or swipe, or name a watch with device.",
    code: "unsupported",
  });

  // ---- An iPhone Duo: closed it shows its smaller cover screen, open its inner one.
  const duo = session.createSimulator("Duo", { deviceType: DUO, runtime: IOS });
  const watch = session.createSimulator("Wrist", { deviceType: WATCH, runtime: WATCH_OS });
  try {
    await session.until(async () => {
      const listing = await session.text("list_devices");
      return listing.includes("Duo — ") && listing.includes("Wrist — ");
    });
    const onDuo = { device: "Duo" };
    // It starts open, on its inner screen.
    const [innerWidth] = await session.until(async () => {
      try {
        return await screenPoints(session, onDuo);
      } catch {
        return null;
      }
    });
    assert.match(await session.text("fold", { ...onDuo, angle: 0 }), /^Duo: hinge 0°, closed\./);
    const coverWidth = await session.until(async () => {
      const [w] = await screenPoints(session, onDuo);
      return w < innerWidth ? w : null;
    });
    assert.equal(await session.text("fold", { ...onDuo, posture: "open" }), "Duo: hinge 180°, open.");
    await session.until(async () => ((await screenPoints(session, onDuo))[0] === innerWidth ? true : null));
    assert.ok(coverWidth < innerWidth);
    assert.match(
      await session.failure("fold", { ...onDuo, posture: "half" }),
      /^Invalid value for argument: posture\. It must be one of: (.*, )?open(, .*)?\.$/,
    );

    // ---- A watch: the crown scrolls the list in front, down for a positive amount.
    const onWatch = { device: "Wrist" };
    session.xcrun(["simctl", "launch", watch, TEST_APP]);
    const before = firstRow(await listingShowing(session, /"Row 1"/, onWatch));
    assert.equal(
      await session.text("turn_crown", { ...onWatch, amount: 200 }),
      "Turned Wrist's Digital Crown down by 200 points.",
    );
    const scrolled = await session.until(async () => {
      const row = firstRow(await listingShowing(session, /"Row \d+"/, onWatch));
      return row > before ? row : null;
    });
    assert.equal(await session.text("turn_crown", { ...onWatch, amount: -2000 }), "Turned Wrist's Digital Crown up by 2000 points.");
    await session.until(async () => (firstRow(await listingShowing(session, /"Row \d+"/, onWatch)) < scrolled ? true : null));
    assert.equal(
      await session.failure("turn_crown", { ...onWatch, amount: 0 }),
      "Error: amount is a number of points from -2000 to 2000 (not 0)",
    );
    assert.equal(await session.failure("fold", { ...onWatch, angle: 90 }),
      "Error: Wrist doesn't fold: fold moves the hinge of a foldable device only. Name a foldable with device, or " +
      "turn this one with rotate.");
  } finally {
    for (const udid of [duo, watch]) {
      try {
        session.xcrun(["simctl", "shutdown", udid]);
      } catch {
        // already shut down
      }
    }
  }
});
