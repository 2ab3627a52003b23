// type_text on a booted virtual iPhone: with the test app's Name field
// focused, each text (plain letters, an accented one, an emoji, a Cyrillic
// word) replaces the field's text exactly, as the device's own listing
// shows; clear with no text empties it, and submit presses Return, which
// ends the editing.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

// The Name field's row of a listing.
function nameRow(listing) {
  const row = listing.split("\n").find((line) => /^\s*~?\s*e\d+ TextField "Name"/.test(line));
  assert.ok(row, `no Name field in:\n${listing}`);
  return row;
}

// What the Name field holds: its value, or nothing when it shows only its placeholder.
function nameValue(listing) {
  const value = nameRow(listing).match(/ value="([^"]*)"/);
  return value ? value[1] : "";
}

const NOWHERE =
  "Not checked: no text field on screen has the cursor or changed after the keys, so they may have gone nowhere. " +
  "If the text belongs in a field, fill it (fill) or tap it first, then read it back (list_elements).";

await withSimSession(process.argv[2], async (session) => {
  // The home screen has no text field: keys typed there go nowhere, and the
  // answer says they weren't checked rather than that they were typed.
  const home = await session.until(async () => {
    const text = await session.text("list_elements");
    return /SpringBoard|Application/.test(text) ? text : null;
  });
  assert.doesNotMatch(home, /TextField|TextView|SearchField/, home);
  assert.equal(await session.text("type_text", { text: "hello" }), `Typed 5 characters. ${NOWHERE}`);

  session.xcrun(["simctl", "launch", session.phone, "com.vantorel.tolvane.testapp"]);
  const listing = await session.until(async () => {
    const answer = await session.callTool("list_elements");
    const text = answer.content.map((piece) => piece.text).join("\n");
    return !answer.isError && /TextField "Name"/.test(text) ? text : null;
  });
  const ref = nameRow(listing).trim().split(" ")[0];
  assert.match(await session.text("tap", { ref }), /^Tapped /);
  await session.until(async () => / focused/.test(nameRow(await session.text("list_elements"))));

  const texts = [
    { text: "Hello, World 42", count: 15 },
    { text: "caf\u00E9", count: 4 },
    { text: "\u{1F44D}\u{1F3FD}", count: 1 },
    { text: "\u043F\u0440\u0438\u0432\u0435\u0442", count: 6 },
  ];
  for (const { text, count } of texts) {
    const answer = await session.text("type_text", { text, clear: true });
    assert.ok(answer.startsWith(`Cleared the field and typed ${count} characters.`), answer);
    // A text the keys can't make is pasted; on a loaded machine the paste
    // may land after the device last drew, so the listing is read until it
    // shows the text (or the wait ends with what it showed).
    let shown = "";
    await session
      .until(async () => {
        shown = nameValue(await session.text("list_elements"));
        return shown === text;
      })
      .catch(() => assert.equal(shown, text, `after typing ${JSON.stringify(text)}: ${answer}`));
  }

  assert.equal(await session.text("type_text", { text: "", clear: true }), "Cleared the field.");
  assert.equal(nameValue(await session.text("list_elements")), "");

  assert.equal(await session.text("type_text", { text: "done", submit: true }), "Typed 5 characters.");
  const submitted = await session.until(async () => {
    const text = await session.text("list_elements");
    return / focused/.test(nameRow(text)) ? null : text;
  });
  assert.equal(nameValue(submitted), "done");
});
