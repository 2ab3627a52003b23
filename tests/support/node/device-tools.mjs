// list_devices and start_simulator on the stand-in's simulators: the listing
// shows them in its layout, start_simulator boots an existing one and
// creates a new one by model and name, and the stand-in's own list shows
// them booted.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

const LEGEND = "(* = the device tools use when a call names none)";

// The listing's line of a device, without its mark.
function lineOf(listing, name) {
  const line = listing.split("\n").find((row) => row.slice(2).startsWith(`${name} — `));
  assert.ok(line, `no line for ${name} in:\n${listing}`);
  return line;
}

function bootedInSimctl(session, name) {
  return new RegExp(`^\\s*${name} \\([0-9A-F-]+\\) \\(Booted\\)`, "m").test(session.xcrun(["simctl", "list", "devices"]));
}

await withSimSession(process.argv[2], async (session) => {
  const spare = session.createSimulator("Spare Phone", { boot: false });
  const made = [];
  try {
    const listing = await session.text("list_devices");
    // The stand-in's iPhone 17 is the product type iPhone18,3, named by
    // the model catalogue with its product type beside.
    assert.equal(listing, `  Test Phone — iPhone 17 (iPhone18,3), iOS 27.0, Simulator, udid ${session.phone}, running\n${LEGEND}`);

    // A simulator that never started is among the others, with what can be created.
    const everything = await session.until(async () => {
      const text = await session.text("list_devices", { include_all_simulators: true });
      return text.includes("  Spare Phone — ") ? text : null;
    });
    assert.match(everything, new RegExp(`\nOther simulators \\(never started, or taken off the list\\):\n  Spare Phone — iPhone18,3, iOS 27\\.0, udid ${spare}, shut down\n`));
    assert.match(everything, /\nModels for a new simulator \(start_simulator model=…\): [^\n]*iPhone 17/);

    // An existing simulator, by its name.
    const started = await session.text("start_simulator", { simulator: "spare phone" });
    assert.match(started, new RegExp(`^Spare Phone \\(iOS 27\\.0, udid ${spare}\\) is running, \\d+x\\d+ points\\. This session now uses it by default\\.$`));
    assert.ok(bootedInSimctl(session, "Spare Phone"), "the stand-in has it booted");
    const after = await session.text("list_devices");
    assert.match(lineOf(after, "Spare Phone"), /^\* Spare Phone — .*, running$/);
    assert.match(lineOf(after, "Test Phone"), /^ {2}Test Phone/);

    // A new one, by model and name.
    const created = await session.text("start_simulator", { model: "iPhone 17", name: "Made Phone" });
    const udid = created.match(/^Made Phone \(iOS 27\.0, udid ([0-9A-F-]+)\) is running, \d+x\d+ points\. This session now uses it by default\.$/)?.[1];
    assert.ok(udid, created);
    made.push(udid);
    assert.ok(bootedInSimctl(session, "Made Phone"), "the stand-in has the new one booted");
    const withNew = await session.until(async () => {
      const text = await session.text("list_devices");
      return /^\* Made Phone — .*, running$/m.test(text) ? text : null;
    });
    assert.match(lineOf(withNew, "Made Phone"), new RegExp(`udid ${udid}, running$`));

    // Names are checked before anything is created.
    assert.equal(
      await session.failure("start_simulator", { model: "iPhone 17", name: "Made Phone" }),
      "Error: Nothing was sent: A simulator is called Made Phone already (iOS 27.0, udid " + udid + "): pick another name for the new simulator.",
    );
    assert.equal(
      await session.failure("start_simulator", { model: "iPhone 17", name: "../Escape" }),
      "Error: Nothing was sent: Pick another name: \"../Escape\" has / or .., which a file path would read as folders.",
    );
  } finally {
    for (const id of [spare, ...made]) {
      try {
        session.xcrun(["simctl", "shutdown", id]);
      } catch {
        // not booted
      }
    }
  }
});
