// tap, double_tap, long_press and draw on a booted virtual iPhone: the test
// app's Count button counts the taps it gets and goes back to 0 when held,
// and the drawing app's canvas counts the strokes drawn on it; the device's
// own accessibility answer shows both.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { withSimSession } from "./sim-session.mjs";

const SKETCH = "com.vantorel.tolvane.sketch";

// The Count button's row in a listing, or its line among the changes (which
// may carry more around it): its ref and the count it shows now.
function countRow(listing) {
  const row = listing.match(/^\s*(?:~ )?(e\d+) Button "Count"[^\n]*?value="(\d+)"/m);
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

  // Held, the button starts again from 0.
  const held = await session.text("long_press", { ref, then: "elements" });
  assert.match(held, new RegExp(`^Long pressed ${ref} Button "Count" at \\(201, 145\\)\\.\\n`));
  assert.equal(countRow(held).count, 0);
  assert.equal(countRow(await session.text("tap", { ref, then: "elements" })).count, 1);
  const heldByTap = await session.text("tap", { x: 201, y: 145, hold: 0.8, then: "elements" });
  assert.match(heldByTap, /^Long pressed \(201, 145\)\.\n/);
  assert.equal(countRow(heldByTap).count, 0);

  // The drawing app, installed from a bundle of its own, on its canvas
  // (20…382 × 120…620): a line and a curve.
  const bundle = join(session.home, "Sketch.app");
  mkdirSync(bundle);
  writeFileSync(
    join(bundle, "Info.plist"),
    `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>${SKETCH}</string>
<key>CFBundleName</key><string>Sketch</string>
<key>CFBundleExecutable</key><string>Sketch</string>
</dict></plist>
`,
  );
  session.xcrun(["simctl", "install", session.phone, bundle]);
  session.xcrun(["simctl", "launch", session.phone, SKETCH]);
  const canvasValue = async () => {
    // A tap where the app has nothing answers with the screen.
    const screen = await session.text("tap", { x: 201, y: 800, then: "elements" });
    return screen.match(/Image "Canvas" value="([^"]*)"/)?.[1];
  };
  assert.equal(await session.until(canvasValue), "0 strokes");
  const drew = await session.text("draw", { path: "M 60 200 L 340 200 M 60 400 C 120 300 280 500 340 400" });
  assert.match(drew, /^Drew 2 strokes, \d+ points long, in \d+\.\d s\.$/);
  assert.equal(await canvasValue(), "2 strokes");

  // Off the screen: refused, and nothing drawn.
  assert.match(await session.failure("draw", { path: "M 60 200 L 60 2000" }), /^Error: The path leaves the screen \(402×874 points\) at \(60, 876\): nothing was drawn\.$/);
  // Scaled from its own box into a frame on the canvas.
  await session.text("draw", { path: "M 0 0 L 10 10", view_box: [0, 0, 10, 10], frame: [100, 300, 100, 100] });
  assert.equal(await canvasValue(), "3 strokes");
});
