// The gesture tools on a booted virtual iPhone: scroll and swipe move the
// List screen's rows, set_slider and drag move the Volume slider, and pinch
// and two_finger_gesture zoom and turn the zoom app's picture. Each check
// reads the device's own answer: the listing a `then` answer shows.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { withSimSession } from "./sim-session.mjs";

const TEST_APP = "com.vantorel.tolvane.testapp";
const ZOOM_APP = "com.vantorel.tolvane.zoom";

// The listing `read` answers once it names `label`; until then (the mirror
// may show no picture yet) it is asked again.
async function whenShown(session, read, label) {
  return session.until(async () => {
    try {
      const listing = await read();
      return listing.includes(`"${label}"`) ? listing : null;
    } catch {
      return null;
    }
  });
}

// The line of the element labelled `label` in a listing.
function lineOf(listing, label) {
  const line = listing.split("\n").find((row) => row.includes(`"${label}"`));
  assert.ok(line, `no "${label}" in:\n${listing}`);
  return line;
}

// The number of the first row the listing shows ("Row 7" gives 7).
function firstRow(listing) {
  const rows = [...listing.matchAll(/"Row (\d+)"/g)].map((match) => Number(match[1]));
  assert.ok(rows.length > 0, `no rows in:\n${listing}`);
  return Math.min(...rows);
}

// The slider's value as a percentage.
function volume(listing) {
  const match = lineOf(listing, "Volume").match(/(\d+)%/);
  assert.ok(match, lineOf(listing, "Volume"));
  return Number(match[1]);
}

await withSimSession(process.argv[2], async (session) => {
  // A stroke across the empty bottom of the test app's main screen moves
  // nothing; its answer lists the screen.
  const mainScreen = () =>
    session.text("swipe", { from_x: 100, from_y: 800, to_x: 300, to_y: 800, then: "elements" });
  session.xcrun(["simctl", "launch", session.phone, TEST_APP]);
  const shown = await whenShown(session, mainScreen, "Volume");
  assert.equal(volume(shown), 50);
  const slider = lineOf(shown, "Volume").match(/\b(e\d+)\b/)[1];

  // set_slider drags the thumb to three quarters, and the device reads that.
  const set = await session.text("set_slider", { ref: slider, value: 75, then: "elements" });
  assert.match(set, new RegExp(`^${slider} reads 75%\\.`));
  assert.equal(volume(set.slice(set.indexOf("\n"))), 75);

  // drag moves it too: from its thumb to the left end, without resting first.
  const thumbX = 20 + 16 + 0.75 * 330;
  assert.match(
    await session.text("drag", { from_x: thumbX, from_y: 310, to_x: 25, to_y: 310, hold_seconds: 0 }),
    /^Dragged from \(\d+, 310\) to \(25, 310\)\.$/,
  );
  assert.equal(volume(await mainScreen()), 0);

  // To the List screen: a press that hardly moves is a tap on this device.
  await session.text("drag", { from_x: 200, from_y: 418, to_x: 201, to_y: 418, hold_seconds: 0, duration_ms: 50 });
  const scrolled = await whenShown(
    session,
    () => session.text("scroll", { direction: "down", distance: 300, then: "elements" }),
    "Row 20",
  );
  assert.match(scrolled, /^Scrolled down 300 points, or to the end of the content where it ends sooner\./);
  const afterScroll = firstRow(scrolled);
  assert.ok(afterScroll > 1, `the list shows row ${afterScroll} first`);

  // A swipe up the screen brings later rows; a flick down the screen earlier ones.
  const swiped = await session.text("swipe", { from_x: 200, from_y: 700, to_x: 200, to_y: 400, momentum: false, then: "elements" });
  assert.match(swiped, /^Swiped \(no momentum\)\./);
  const afterSwipe = firstRow(swiped);
  assert.ok(afterSwipe > afterScroll, `row ${afterSwipe} after row ${afterScroll}`);
  const flicked = await session.text("scroll", { direction: "up", then: "elements" });
  assert.match(flicked, /^Scrolled up\./);
  assert.ok(firstRow(flicked) < afterSwipe, `row ${firstRow(flicked)} after row ${afterSwipe}`);

  // The zoom app, installed and launched as any app is.
  const bundles = mkdtempSync(join(tmpdir(), "tolvane-zoom-app-"));
  try {
    const app = join(bundles, "Zoom.app");
    mkdirSync(app);
    writeFileSync(
      join(app, "Info.plist"),
      `<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>${ZOOM_APP}</string>
<key>CFBundleName</key><string>Zoom</string>
<key>CFBundleDisplayName</key><string>Tolvane Zoom</string>
<key>CFBundleExecutable</key><string>Zoom</string>
<key>CFBundleVersion</key><string>1</string>
</dict></plist>
`,
    );
    session.xcrun(["simctl", "install", session.phone, app]);
  } finally {
    rmSync(bundles, { recursive: true, force: true });
  }
  session.xcrun(["simctl", "launch", session.phone, ZOOM_APP]);
  // One finger on the picture does nothing; the answer lists it.
  const picture = () => session.text("swipe", { from_x: 100, from_y: 200, to_x: 100, to_y: 201, then: "elements" });
  const opened = await whenShown(session, picture, "Picture");
  assert.match(lineOf(opened, "Picture"), /scale 1, rotation 0/);

  assert.equal(await session.text("pinch", { x: 201, y: 320, scale: 2 }), "Pinched.");
  assert.match(lineOf(await picture(), "Picture"), /scale 2, rotation 0/);

  const turned = await session.text("two_finger_gesture", { kind: "rotate", degrees: 90, x: 201, y: 320, then: "elements" });
  assert.match(turned, /^Turned two fingers 90° around \(201, 320\)\./);
  assert.match(lineOf(turned, "Picture"), /scale 2, rotation 90/);

  // A finger that would leave the screen is refused before anything is sent.
  assert.match(
    await session.failure("two_finger_gesture", { kind: "rotate", degrees: 45, x: 10, y: 320 }),
    /Nothing was sent: a finger would go outside the screen, at \(-50, 320\)/,
  );
  assert.match(lineOf(await picture(), "Picture"), /scale 2, rotation 90/);
});
