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

  // No capture of views on a simulator app: the answer says what still works.
  const views = await session.failure("view_hierarchy", { device: "Test Phone" });
  assert.equal(
    views,
    "Error: Couldn't read the views of the app in front on Test Phone: View hierarchies can't be read from this device. " +
      "list_elements still lists its accessibility elements. For views and constraints, run the app as a debug " +
      "build (build_and_run, or Run in Xcode) on an iPhone, iPad or simulator, bring it to the front and call " +
      "view_hierarchy again.",
  );
  assert.match(await session.failure("view_hierarchy", { view: "v3" }), /^Error: Couldn't read the views of the app/);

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
});
