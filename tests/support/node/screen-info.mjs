// Which app is in front, its views and its process, asked over MCP of a
// booted virtual iPhone, checked against what the simulator itself reports.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

const TEST_APP = "com.vantorel.tolvane.testapp";

await withSimSession(process.argv[2], async (session) => {
  // "com.vantorel.tolvane.testapp: 4242": the process the simulator started.
  const launched = session.xcrun(["simctl", "launch", session.phone, TEST_APP]);
  const pid = launched.split(":").pop().trim();
  assert.match(pid, /^[0-9]+$/, launched);

  const inFront = await session.until(async () => {
    const text = await session.text("get_foreground_app");
    return text.startsWith("app: Tolvane Test\n") ? text : null;
  });
  assert.equal(inFront, `app: Tolvane Test\nbundle_id: ${TEST_APP}\npid: ${pid}`);

  // The app's own views through the debugger, as the screen shows them:
  // every element the simulator lists is a view with the same text.
  const views = (await session.text("view_hierarchy", { device: "Test Phone" })).split("\n");
  assert.equal(views[0], "Tolvane Test on Test Phone: 9 views, captured just now.");
  assert.match(views[1], /^Read through the debugger \(a development build\)/);
  assert.equal(views[3], "v0 UIWindow “Tolvane Test” (0, 0, 402 × 874)");
  assert.ok(views.includes("  v3 UISwitch “Wi-Fi” (20, 180, 362 × 44)"), views.join("\n"));
  const elements = await session.text("list_elements");
  for (const label of ["Count", "Wi-Fi", "Name", "Volume", "Show Alert", "List"]) {
    assert.ok(views.some((line) => line.includes(`“${label}”`)), label);
    assert.ok(elements.includes(label), label);
  }
  const one = (await session.text("view_hierarchy", { view: "v3" })).split("\n");
  assert.deepEqual(one.slice(3, 6), ["v3 UISwitch – Wi-Fi", "Frame on screen: (20, 180, 362 × 44)", "Parent: v0 UIWindow"]);
  assert.ok(one.includes("  accessibilityValue: 1"), one.join("\n"));

  // The app ends: the Home Screen's own process is in front.
  session.xcrun(["simctl", "terminate", session.phone, TEST_APP]);
  const home = await session.until(async () => {
    const text = await session.text("get_foreground_app");
    return text.startsWith("app: none") ? text : null;
  });
  const lines = home.split("\n");
  assert.equal(
    lines[0],
    "app: none: SpringBoard is in front (the Home Screen, the Lock Screen, Control Center, Notification Center or " +
      "an iOS alert; list_elements shows which). launch_app opens an app.",
  );
  assert.equal(lines[1], "bundle_id: com.apple.springboard");
  assert.match(lines[2], /^pid: [0-9]+$/);
  assert.notEqual(lines[2], `pid: ${pid}`);
  assert.equal(lines.length, 3);

  // The Home Screen can't be debugged: its accessibility elements show.
  const homeViews = (await session.text("view_hierarchy", {})).split("\n");
  assert.match(homeViews[0], / accessibility elements?, captured just now\.$/);
  assert.ok(homeViews.includes("Note: The Home Screen can't be debugged, so only accessibility elements show."));
  assert.ok(homeViews.includes("  v1 Icon “Tolvane Test” (4, 80, 126 × 104)"), homeViews.join("\n"));
});
