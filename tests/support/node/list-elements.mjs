// list_elements on a booted virtual iPhone: the test app's elements with
// their refs, "unchanged" for a screen hash that still holds, a page of a
// long list, and the screen after a tap: what changed while refs hold, the
// whole new screen when they don't. The device's own answer shows each
// change.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

// The ref of the row that matches, and the row.
function rowOf(listing, pattern) {
  const row = listing.split("\n").find((line) => pattern.test(line));
  assert.ok(row, `no row like ${pattern} in:\n${listing}`);
  return { ref: row.trim().replace(/^~ /, "").split(" ")[0], row };
}

await withSimSession(process.argv[2], async (session) => {
  session.xcrun(["simctl", "launch", session.phone, "com.vantorel.tolvane.testapp"]);
  // Until the mirror has a picture and the app is in front: before that the
  // tree may be refused and the picture not there to read.
  const listing = await session.until(async () => {
    const answer = await session.callTool("list_elements");
    const text = answer.content.map((piece) => piece.text).join("\n");
    return !answer.isError && /Button "Count"/.test(text) ? text : null;
  });
  const header = listing.split("\n")[0];
  const [, width, height, hash] = header.match(
    /^Tolvane Test — accessibility tree, (\d+)x(\d+) points, screen ([0-9a-f]{8})$/) ?? assert.fail(header);
  assert.ok(Number(width) > 300 && Number(height) > 600, header);
  assert.match(rowOf(listing, /Button "Count" value="0"/).ref, /^e\d+$/);
  const wifi = rowOf(listing, /Switch "Wi-Fi" on id=wifi \(\d+,\d+,\d+,\d+\)/);
  rowOf(listing, /TextField "Name" placeholder="Your name"/);
  rowOf(listing, /Slider "Volume"/);

  // The same screen: one line, and the refs stay.
  assert.equal(await session.text("list_elements", { since: hash }), `unchanged (screen ${hash})`);
  const controls = await session.text("list_elements", { view: "controls" });
  assert.match(controls.split("\n")[0], /, controls only$/);
  assert.doesNotMatch(controls, /StaticText/);

  // A tap on the switch: the answer says what changed, and refs still hold.
  const tapped = await session.text("tap", { ref: wifi.ref, then: "changes" });
  assert.match(tapped, /\nScreen after \(screen [0-9a-f]{8}; your refs still hold\):\n/);
  assert.match(tapped, new RegExp(`\\n~ ${wifi.ref} Switch "Wi-Fi" off id=wifi \\(.*\\) \\(was on\\)\\n`));
  assert.match(tapped, /\n\d+ more unchanged\.$/);
  const after = await session.text("list_elements", { since: hash });
  assert.equal(rowOf(after, /Switch "Wi-Fi"/).row.trim(), wifi.row.trim().replace(" on ", " off "));

  // Another screen: the whole listing with new refs, paged.
  const list = rowOf(after, /Button "List"/);
  const rows = await session.text("tap", { ref: list.ref, then: "changes" });
  assert.match(rows, /\nScreen after \(refs are new: use these\): Tolvane Test — accessibility tree, /);
  const page = await session.until(async () => {
    const text = await session.text("list_elements", { max_elements: 3, offset: 2 });
    return /"Row \d+"/.test(text) ? text : null;
  });
  assert.match(page, /… \d+ more not listed \(max_elements\): next offset 5/);
  assert.equal(page.split("\n").filter((line) => /^\s*e\d+ /.test(line)).length, 3);
});
