// tap, double_tap and long_press on a booted virtual iPhone: the test app's
// Count button counts the taps it gets, and the device's own accessibility
// answer shows the count.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

// The Count button's row in a listing, or its line among the changes: its
// ref and the count it shows.
function countRow(listing) {
  const row = listing.match(/^\s*(?:~ )?(e\d+) Button "Count" value="(\d+)"/m);
  assert.ok(row, `no Count button in:\n${listing}`);
  return { ref: row[1], count: Number(row[2]) };
}

await withSimSession(process.argv[2], async (session) => {
  // The test app is in front once it has been launched.
  session.xcrun(["simctl", "launch", session.phone, "com.vantorel.tolvane.testapp"]);
  // The Count button spans 20…382 × 120…170 of the 402-point-wide screen.
  const first = await session.until(async () => {
    const answer = await session.callTool("tap", { x: 201, y: 145, then: "elements" });
    const text = answer.content.map((piece) => piece.text).join("\n");
    return !answer.isError && /Button "Count"/.test(text) ? text : null;
  });
  assert.match(first, /^Tapped \(201, 145\)\.\n/);
  const { ref, count } = countRow(first);
  assert.ok(count >= 1, first);

  // By ref of the listing the answer gave.
  const byRef = await session.text("tap", { ref, then: "changes" });
  assert.match(byRef, new RegExp(`^Tapped ${ref} Button "Count" at \\(201, 145\\)\\.\\n`));
  assert.equal(countRow(byRef).count, count + 1);

  const doubled = await session.text("double_tap", { ref, then: "elements" });
  assert.match(doubled, new RegExp(`^Double tapped ${ref} Button "Count" at \\(201, 145\\)\\.\\n`));
  assert.equal(countRow(doubled).count, count + 3);

  const viaTap = await session.text("tap", { x: 201, y: 145, count: 2, then: "elements" });
  assert.match(viaTap, /^Double tapped \(201, 145\)\.\n/);
  assert.equal(countRow(viaTap).count, count + 5);

  // Refused before anything is sent: the count stays.
  assert.equal(await session.failure("tap", { ref, count: 2, hold: 1 }), "Error: Give count or hold, not both");
  assert.match(await session.failure("tap", { ref: "e999" }), /^Error: Nothing was sent: e999 isn't in the last list_elements/);
});
