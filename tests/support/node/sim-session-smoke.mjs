// The harness itself: a booted virtual iPhone behind the tool server.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

await withSimSession(process.argv[2], async (session) => {
  assert.match(session.xcrun(["simctl", "list", "devices"]), /Test Phone .*\(Booted\)/);
  assert.equal(await session.text("wait", { seconds: 0 }), "Waited 0.0s.");
});
