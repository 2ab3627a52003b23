// Finding texts on a booted virtual iPhone: tap_text opens the test app and
// raises its counter (the device's own listing shows the new value), by an
// element's text and by a line read off the picture, an ambiguous text sends
// nothing, wait_for sees an alert come and go, and
// scroll_to brings a row of the List screen that starts off screen into view.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

// The value the Count button shows in a listing of the screen.
function counterIn(listing) {
  const row = listing.split("\n").find((line) => /^\s*e\d+ Button "Count"/.test(line));
  assert.ok(row, `no Count button in:\n${listing}`);
  const value = row.match(/value="(\d+)"/);
  assert.ok(value, `no value in ${row}`);
  return Number(value[1]);
}

await withSimSession(process.argv[2], async (session) => {
  // The phone starts on its home screen; its mirror may take a moment.
  const opened = await session.until(async () => {
    const answer = await session.callTool("tap_text", { text: "Tolvane Test" });
    return answer.isError ? null : answer.content[0].text;
  });
  assert.match(opened, /^Tapped "Tolvane Test" \(\w+\) at \(\d+, \d+\)\.$/);

  // The app's picture can show before its accessibility tree answers; a tap
  // then would go to the picture's line, so wait for the tree first.
  await session.until(async () => {
    const listing = await session.callTool("list_elements", {});
    return !listing.isError && /Button "Count"/.test(listing.content[0].text);
  });
  const raised = await session.until(async () => {
    const answer = await session.callTool("tap_text", { text: "Count", then: "elements" });
    return answer.isError ? null : answer.content.map((piece) => piece.text).join("\n");
  });
  assert.match(raised, /^Tapped "Count" \(Button\) at \(\d+, \d+\)\./);
  assert.equal(counterIn(raised), 1);

  // "o" is in several controls' texts: nothing is tapped, and they are listed.
  const ambiguous = await session.failure("tap_text", { text: "o", match: "contains" });
  assert.match(ambiguous, /^Error: "o" matches \d+ elements, so nothing was tapped\. /);
  assert.match(ambiguous, /\n {2}Button "Count" at \(\d+, \d+\)/);
  assert.match(ambiguous, /\n {2}Button "Show Alert" at \(\d+, \d+\)/);
  const notFound = await session.failure("tap_text", { text: "Count", type: "Switch" });
  assert.equal(notFound, 'Error: Nothing was sent: couldn\'t find "Count" of type Switch on screen. Call list_elements to see what is there.');
  // The button's label and value read together are the text the picture
  // shows as one line: the button is tapped, and the counter goes up by that
  // tap alone.
  const together = await session.text("tap_text", { text: "Count 1", then: "elements" });
  assert.match(together, /^Tapped "Count" \(Button\) at \(\d+, \d+\)\./);
  assert.equal(counterIn(together), 2);

  // An alert that a tap brings up, and that goes when answered.
  assert.match(await session.text("tap_text", { text: "Show Alert" }), /^Tapped "Show Alert"/);
  // (The alert's title, Hello, is also the identifier of the button that shows it.)
  assert.match(await session.text("wait_for", { text: "Cancel" }), /^"Cancel" \(Button\) is on screen at \(\d+, \d+\) \(after \d+\.\d s\)\.$/);
  assert.match(await session.text("tap_text", { text: "OK" }), /^Tapped "OK"/);
  assert.match(await session.text("wait_for", { text: "Cancel", gone: true }), /^"Cancel" is gone from Test Phone's screen \(after \d+\.\d s\)\.$/);

  // Row 40 of the list lies below the screen's end when the list opens.
  assert.match(await session.text("tap_text", { text: "List" }), /^Tapped "List"/);
  await session.until(async () => !(await session.callTool("wait_for", { text: "Row 1" })).isError);
  const found = await session.text("scroll_to", { text: "Row 40", then: "elements" });
  const [first, ...after] = found.split("\n");
  assert.match(first, /^"Row 40" \(Cell\) is on screen at \(\d+, \d+\) after \d+ scrolls?\.$/);
  const y = Number(first.match(/at \(\d+, (\d+)\)/)[1]);
  assert.ok(y > 100 && y < 852, `Row 40 at y ${y}`);
  assert.ok(after.some((line) => line.includes('Cell "Row 40"')), `no Row 40 in:\n${after.join("\n")}`);
});
