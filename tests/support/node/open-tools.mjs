// open_settings, open_url, the clipboard and the simulated location on the
// booted virtual iPhone: Settings opens at a page and at its Apps list for
// an app, a URL opens the app that takes its scheme, the clipboard reads
// back what was put there, and Maps on the device shows the place, the
// scenario or the track set_location gave it until clear_location. Wrong
// arguments are refused with the tools' own sentences. Opening a URL and
// reading or writing the clipboard wait for the user's approval; a URL the
// user denies never reaches the device.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { withSimSession } from "./sim-session.mjs";

// The listing once it matches `pattern` (the device redraws on its own time).
async function showing(session, pattern) {
  return session.until(async () => {
    const answer = await session.callTool("list_elements");
    const text = answer.content.map((piece) => piece.text).join("\n");
    return !answer.isError && pattern.test(text) ? text : null;
  });
}

// Waits until the mirrored picture has settled: two pictures in a row are
// the same, so a frame still on its way can't count as the next action's.
async function settled(session) {
  let last;
  await session.until(async () => {
    const answer = await session.callTool("take_screenshot");
    const picture = answer.content.find((piece) => piece.type === "image")?.data;
    const same = picture !== undefined && picture === last;
    last = picture;
    return same;
  });
}

// The answer's text pieces, joined.
function textOf(answer) {
  return answer.content.filter((piece) => piece.type === "text").map((piece) => piece.text).join("\n");
}

// A risky call: held until the user answers its approval request, which
// names the tool; the whole answer of the call.
async function answered(session, tool, args, answer = "allow") {
  const call = session.callTool(tool, args);
  const request = await session.nextApproval();
  assert.equal(request.tool, tool);
  session.answerApproval(answer);
  return { answer: await call, request };
}

async function allowed(session, tool, args = {}) {
  const { answer } = await answered(session, tool, args);
  assert.ok(!answer.isError, textOf(answer));
  return textOf(answer);
}

await withSimSession(process.argv[2], async (session) => {
  const runtime = join(session.home, "devices", session.phone, "runtime");
  const openedURLs = () => (existsSync(join(runtime, "opened-urls")) ? readFileSync(join(runtime, "opened-urls"), "utf8") : "");
  // The mirror has a picture before screens are compared, and its clock
  // stands still, so a minute turning over doesn't count as a change.
  await showing(session, /accessibility tree/);
  assert.match(await session.text("set_status_bar", { time: "9:41" }), /9:41/);

  // Settings at a page: the device shows that page.
  assert.equal(await session.text("open_settings", { page: "about" }), "Opened Settings › about.");
  await showing(session, /StaticText "Model Name" value="Virtual iPhone"/);

  // An app's page on a simulator: its Apps list, and the row to tap.
  assert.equal(
    await session.text("open_settings", { app: "com.vantorel.tolvane.testapp" }),
    "Opened Settings › Apps on Test Phone: a simulator's Settings has no link to an app's own page. Tap " +
      "\"Tolvane Test\" in the list (scroll_to finds it) for com.vantorel.tolvane.testapp's page.",
  );
  await showing(session, /Button "Tolvane Test"/);

  // A page deep in Privacy & Security opens too, and the phone shows it.
  await settled(session);
  assert.equal(await session.text("open_settings", { page: "privacy_photos" }), "Opened Settings › privacy_photos.");
  await showing(session, /Photos/);

  // A URL with an app's own scheme opens that app, which shows it; nothing
  // reaches the device while the user hasn't answered.
  const held = session.callTool("open_url", { url: "tolvanetest://orders/42" });
  const request = await session.nextApproval();
  assert.equal(request.tool, "open_url");
  assert.match(request.summary, /tolvanetest:\/\/orders\/42/);
  assert.equal(openedURLs(), "");
  session.answerApproval("allow");
  assert.equal(textOf(await held), "Opened tolvanetest://orders/42.");
  await showing(session, /StaticText "Opened URL" value="tolvanetest:\/\/orders\/42"/);
  await settled(session);
  assert.equal(
    await allowed(session, "open_url", { url: "tolvanetest://orders/42" }),
    "Asked Test Phone to open tolvanetest://orders/42, but its screen didn't change. Take a screenshot to check; " +
      "if it didn't open, call open_url again.",
  );
  // Denied: the gate's words, and the app still shows the URL before.
  const denied = await answered(session, "open_url", { url: "tolvanetest://orders/43" }, "deny");
  assert.equal(denied.answer.isError, true);
  assert.equal(
    textOf(denied.answer),
    "Error: The user declined open_url. Don't retry; ask the user how to proceed.",
  );
  assert.doesNotMatch(openedURLs(), /orders\/43/);
  await showing(session, /StaticText "Opened URL" value="tolvanetest:\/\/orders\/42"/);
  assert.equal(await allowed(session, "open_url", { url: "maps://?q=coffee" }), "Opened maps://?q=coffee.");
  await showing(session, /StaticText "Search" value="maps:\/\/\?q=coffee"/);

  // The clipboard: what is put there reads back, counted as a person would;
  // the approval request counts the text without showing it.
  const put = await answered(session, "set_clipboard", { text: "Grüße 👋🏽" });
  assert.equal(textOf(put.answer), "Put 7 characters on Test Phone's clipboard.");
  assert.doesNotMatch(put.request.summary, /Grüße/);
  assert.match(put.request.summary, /7 characters/);
  assert.equal(readFileSync(join(runtime, "pasteboard"), "utf8"), "Grüße 👋🏽");
  assert.equal(await allowed(session, "get_clipboard"), "Test Phone's clipboard (7 characters):\nGrüße 👋🏽");
  assert.equal(await allowed(session, "set_clipboard", { text: "" }), "Put 0 characters on Test Phone's clipboard.");
  assert.equal(await allowed(session, "get_clipboard"), "Test Phone's clipboard is empty.");

  // The location: Maps on the device shows each kind, then its own again.
  assert.equal(
    await session.text("set_location", { latitude: 48, longitude: 2.3522 }),
    "Test Phone is at 48.0, 2.3522 (simulated) until clear_location.",
  );
  await showing(session, /StaticText "Current Location" value="48.0, 2.3522"/);
  assert.equal(
    await session.text("set_location", { scenario: "city run" }),
    "Test Phone follows its City Run scenario (simulated) until clear_location.",
  );
  await showing(session, /StaticText "Current Location" value="City Run"/);
  const folder = mkdtempSync(join(tmpdir(), "tolvane-open-tools-"));
  try {
    const track = join(folder, "Morning Run.gpx");
    writeFileSync(
      track,
      '<gpx><trk><trkseg><trkpt lat="51.5" lon="-0.12"/><trkpt lat="51.501" lon="-0.121"/></trkseg></trk></gpx>',
    );
    assert.equal(
      await session.text("set_location", { gpx: track }),
      "Test Phone follows the track in Morning Run.gpx (simulated) until clear_location.",
    );
    await showing(session, /StaticText "Current Location" value="Route from 51.5, -0.12"/);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
  assert.equal(await session.text("clear_location"), "Test Phone uses its real location again.");
  await showing(session, /StaticText "Current Location" value="Not simulated"/);

  // Refusals, each before anything reaches the device.
  const refusals = [
    ["open_settings", { page: "wifi", app: "Maps" }, "Error: Give page or app, not both"],
    ["set_location", { latitude: 48 }, "Error: Give latitude and longitude, or a simulator's scenario"],
    ["set_location", { scenario: "City Run", longitude: 2 }, "Error: Give scenario or latitude/longitude, not both"],
    ["set_location", { gpx: "/nowhere/walk.gpx", scenario: "City Run" },
      "Error: Give gpx, scenario or latitude/longitude: one of them"],
    ["set_location", { gpx: "/nowhere/walk.gpx" }, "Error: Couldn't read /nowhere/walk.gpx: No such file or directory"],
    ["set_location", { scenario: "Moon Walk" },
      "Error: Nothing was sent: Test Phone has no scenario \"Moon Walk\". Its scenarios: Apple, City Bicycle Ride, " +
        "City Run, Freeway Drive."],
  ];
  for (const [tool, args, text] of refusals) assert.equal(await session.failure(tool, args), text, tool);
  await showing(session, /StaticText "Current Location" value="Not simulated"/);
}, { approvals: true });
