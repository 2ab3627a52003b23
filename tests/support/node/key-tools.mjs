// press_key and hide_keyboard on a booted virtual iPhone: in the test app's
// Name field, letters type, delete with a count erases, return ends the
// editing and the keyboard goes; hide_keyboard puts it away while the field
// keeps the focus, command+a then delete empties the field, and command+v
// pastes without the system asking. The device's own listing shows each
// effect. Refusals send nothing.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

// The Name field's row in a listing: its ref and the text it shows.
function nameField(listing) {
  const row = listing.split("\n").find((line) => /^\s*e\d+ TextField "Name"/.test(line));
  assert.ok(row, `no Name field in:\n${listing}`);
  return { ref: row.trim().split(" ")[0], value: row.match(/ value="([^"]*)"/)?.[1] ?? "" };
}

// Whether the listing shows the on-screen keyboard.
const keyboardIn = (listing) => /^\s*e\d+ Keyboard$/m.test(listing);

await withSimSession(process.argv[2], async (session) => {
  session.xcrun(["simctl", "launch", session.phone, "com.vantorel.tolvane.testapp"]);
  const listing = await session.until(async () => {
    const answer = await session.callTool("list_elements");
    const text = answer.content.map((piece) => piece.text).join("\n");
    return !answer.isError && /TextField "Name"/.test(text) ? text : null;
  });
  assert.ok(!keyboardIn(listing), listing);
  const { ref } = nameField(listing);
  const list = () => session.text("list_elements");

  // The keyboard comes up with the focus.
  await session.text("tap", { ref });
  const editing = await list();
  assert.ok(keyboardIn(editing), editing);
  assert.equal(nameField(editing).value, "");

  for (const key of ["h", "e", "y"]) assert.equal(await session.text("press_key", { key }), `Pressed ${key}.`);
  assert.equal(await session.text("press_key", { key: "a", modifiers: ["shift"] }), "Pressed shift+a.");
  assert.equal(nameField(await list()).value, "heyA");
  assert.equal(await session.text("press_key", { key: "delete", count: 3 }), "Pressed delete 3 times.");
  assert.equal(nameField(await list()).value, "h");

  // Return ends the editing: the keyboard goes, and the text stays.
  const returned = await session.text("press_key", { key: "return", then: "elements" });
  assert.match(returned, /^Pressed return\.\n/);
  assert.ok(!keyboardIn(returned), returned);
  assert.equal(nameField(returned).value, "h");
  assert.equal(await session.text("hide_keyboard"), "No on-screen keyboard is showing on Test Phone.");

  // hide_keyboard puts it away; the field keeps the focus and takes keys.
  await session.text("tap", { ref: nameField(await list()).ref });
  assert.ok(keyboardIn(await list()));
  assert.equal(await session.text("hide_keyboard"), "Hid the keyboard.");
  const hidden = await list();
  assert.ok(!keyboardIn(hidden), hidden);
  assert.equal(await session.text("press_key", { key: "i" }), "Pressed i.");
  assert.equal(nameField(await list()).value, "hi");
  assert.equal(await session.text("press_key", { key: "a", modifiers: ["command"] }), "Pressed command+a.");
  assert.equal(await session.text("press_key", { key: "delete" }), "Pressed delete.");
  assert.equal(nameField(await list()).value, "");

  // The way to paste that a refusal of too long a text gives: set_clipboard,
  // then Command-V, which alone first lets the app paste: no "Allow Paste?"
  // alert.
  await session.text("set_clipboard", { text: "pasted" });
  const pasted = await session.text("press_key", { key: "v", modifiers: ["command"], then: "elements" });
  assert.match(pasted, /^Pressed command\+v\.\n/);
  assert.doesNotMatch(pasted, /Allow Paste/);
  assert.equal(nameField(pasted).value, "pasted");
  await session.text("press_key", { key: "a", modifiers: ["command"] });
  await session.text("press_key", { key: "delete" });

  // Refused by the tool's schema before anything is sent: the field stays empty.
  assert.match(await session.failure("press_key", { key: "Return" }), /^Invalid value for argument: key\. It must be one of: (.*, )?return(, .*)?\.$/);
  assert.equal(await session.failure("press_key", { key: "a", count: 0 }), "count must be at least 1.0");
  assert.equal(await session.failure("press_key", { key: "a", count: 201 }), "count must be at most 200.0");
  assert.equal(
    await session.failure("press_key", { key: "a", modifiers: ["fn"] }),
    "Invalid value for argument: modifiers[0]. It must be one of: command, control, option, shift.",
  );
  assert.equal(nameField(await list()).value, "");
});
