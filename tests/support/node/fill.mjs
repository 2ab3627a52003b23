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

// The device still describing its screen: fill then types without reading
// the field back (and says so after its 3 s), or can't check a ref against
// the screen (and refuses).
const stillDescribing = /was still describing its screen after \d+ s|the device is still describing it/;

// fill's answer once the device kept up with it. On a loaded machine the
// device may still be describing its screen when fill looks; filling
// replaces the text, so the same fill is made again. `settling`: any
// refusal is tried again too, while the mirror and the app come up.
async function filled(session, args, { settling = false } = {}) {
  let last = "";
  return session
    .until(async () => {
      const answer = await session.callTool("fill", args);
      last = answer.content.map((piece) => piece.text).join("\n");
      if (stillDescribing.test(last) || (answer.isError && settling)) return null;
      if (answer.isError) throw new Error(`fill failed: ${last}`);
      return last;
    })
    .catch((error) => {
      throw new Error(`${error.message}; fill last answered: ${last}`);
    });
}

await withSimSession(process.argv[2], async (session) => {
  session.xcrun(["simctl", "launch", session.phone, "com.vantorel.tolvane.testapp"]);
  // The mirror and the app may take a moment to show the field.
  const first = await filled(session, { field: "Name", text: "Ada Lovelace" }, { settling: true });
  assert.match(first, /^Filled TextField "Name" at \(\d+, \d+\) with 12 characters\.$/);
  assert.equal(nameField(await session.text("list_elements")).value, "Ada Lovelace");

  // Again: the text is replaced, not added to.
  const again = await filled(session, { field: "your name", text: "Grace", then: "elements" });
  assert.match(again, /^Filled TextField "Name" at \(\d+, \d+\) with 5 characters\.\n/);
  const { ref, value } = nameField(again);
  assert.equal(value, "Grace");

  // By the ref of the listing that answer gave.
  const byRef = await filled(session, { ref, text: "Linus" });
  assert.match(byRef, new RegExp(`^Filled ${ref} TextField "Name" at \\(\\d+, \\d+\\) with 5 characters\\.$`));
  assert.equal(nameField(await session.text("list_elements")).value, "Linus");

  // A label nothing on screen has: refused, and the field keeps its text.
  assert.equal(
    await session.failure("fill", { field: "Nickname", text: "Bob" }),
    'Error: Couldn\'t find a field "Nickname" on screen. Call list_elements to see what is there.',
  );
  assert.equal(nameField(await session.text("list_elements")).value, "Linus");
});
