// fill on a booted virtual iPhone: the test app's Name field ends up holding
// exactly the text given, whether the field is named by its label or by a
// ref, a second fill replaces the first one's text, and a label that names
// nothing is refused with the field left as it was. The device's own
// listing shows the field's value each time.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

// The Name field's row in a listing: its ref and the text it holds.
function nameField(listing) {
  const row = listing.match(/^\s*(e\d+) TextField "Name"([^\n]*)$/m);
  assert.ok(row, `no Name field in:\n${listing}`);
  const value = row[2].match(/value="([^"]*)"/);
  return { ref: row[1], value: value ? value[1] : "" };
}

// What fill adds when the device was still describing its screen after its
// 3 s: the text was typed but not read back. On a loaded machine that is a
// fair answer, so the field's value is then checked through the device's
// own listing instead.
const notChecked = / Not checked: Test Phone was still describing its screen after \d+ s, so Tolvane couldn't read the field back\. Take a screenshot to check the field\./;

// fill's answer. `settling`: a refusal is tried again while the mirror and
// the app come up; filling replaces the text, so the same fill may be made
// again.
async function filled(session, args, { settling = false } = {}) {
  let last = "";
  return session
    .until(async () => {
      const answer = await session.callTool("fill", args);
      last = answer.content.map((piece) => piece.text).join("\n");
      if (answer.isError && settling) return null;
      if (answer.isError) throw new Error(`fill failed: ${last}`);
      return last;
    })
    .catch((error) => {
      throw new Error(`${error.message}; fill last answered: ${last}`);
    });
}

// The answer's first paragraph without the note that it wasn't read back.
function firstParagraph(answer) {
  return answer.split("\n")[0].replace(notChecked, "");
}

// The Name field as the device lists it, once it holds `value`.
async function nameFieldHolding(session, value) {
  let last = "";
  const field = await session
    .until(async () => {
      last = await session.text("list_elements");
      const row = /^\s*e\d+ TextField "Name"/m.test(last) ? nameField(last) : null;
      return row && row.value === value ? row : null;
    })
    .catch((error) => {
      throw new Error(`${error.message}; the last listing was:\n${last}`);
    });
  return field;
}

await withSimSession(process.argv[2], async (session) => {
  session.xcrun(["simctl", "launch", session.phone, "com.vantorel.tolvane.testapp"]);
  // The mirror and the app may take a moment to show the field.
  const first = await filled(session, { field: "Name", text: "Ada Lovelace" }, { settling: true });
  assert.match(firstParagraph(first), /^Filled TextField "Name" at \(\d+, \d+\) with 12 characters\.$/);
  await nameFieldHolding(session, "Ada Lovelace");

  // Again: the text is replaced, not added to. The listing asked for comes
  // with the answer unless the device was still describing its screen.
  const again = await filled(session, { field: "your name", text: "Grace", then: "elements" });
  assert.match(firstParagraph(again), /^Filled TextField "Name" at \(\d+, \d+\) with 5 characters\.$/);
  const { ref } = notChecked.test(again) ? await nameFieldHolding(session, "Grace") : nameField(again);
  if (!notChecked.test(again)) assert.equal(nameField(again).value, "Grace");

  // By the ref of the listing that answer gave.
  const byRef = await filled(session, { ref, text: "Linus" });
  assert.match(firstParagraph(byRef), new RegExp(`^Filled ${ref} TextField "Name" at \\(\\d+, \\d+\\) with 5 characters\\.$`));
  await nameFieldHolding(session, "Linus");

  // A label nothing on screen has: refused, and the field keeps its text.
  assert.equal(
    await session.failure("fill", { field: "Nickname", text: "Bob" }),
    'Error: Couldn\'t find a field "Nickname" on screen. Call list_elements to see what is there.',
  );
  assert.equal(nameField(await session.text("list_elements")).value, "Linus");
});
