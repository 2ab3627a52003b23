// shut_down_simulator on the stand-in's simulators: shutting down the booted
// phone leaves it shut down in the stand-in's own list and in list_devices;
// deleting it is refused while nobody can approve it (this server has no
// gate), and a simulator the agent created is deleted without asking.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

// The stand-in's line of a simulator in `simctl list devices`, or undefined.
function simctlLine(session, udid) {
  return session.xcrun(["simctl", "list", "devices"]).split("\n").find((line) => line.includes(`(${udid})`));
}

await withSimSession(process.argv[2], async (session) => {
  const phone = session.phone;
  assert.match(simctlLine(session, phone), /\(Booted\)/);
  assert.match(await session.text("list_devices"), new RegExp(`^  Test Phone — .*, udid ${phone}, running$`, "m"));

  assert.equal(await session.text("shut_down_simulator", { device: "test phone" }), "Test Phone shut down.");
  assert.match(simctlLine(session, phone), /\(Shutdown\)/);
  const listing = await session.text("list_devices", { include_all_simulators: true });
  assert.ok(listing.includes(`udid ${phone}, shut down`), listing);
  assert.doesNotMatch(listing, new RegExp(`udid ${phone}, running`));

  // Nobody can approve the deletion here, so it doesn't happen.
  assert.equal(
    await session.failure("shut_down_simulator", { device: "Test Phone", delete: true }),
    `Error: Nothing was sent: Test Phone (iOS 27.0, udid ${phone}) is still there: deleting a simulator needs the ` +
      "user's approval, and Tolvane has no way to ask for it here.",
  );
  assert.ok(simctlLine(session, phone), "the stand-in still has the phone");

  // One the agent created is its own to delete.
  const created = await session.text("start_simulator", { model: "iPhone 17", name: "Scratch Phone" });
  const scratch = created.match(/udid ([0-9A-F-]+)\)/)?.[1];
  assert.ok(scratch, created);
  try {
    assert.equal(
      await session.text("shut_down_simulator", { target: scratch, delete: true }),
      `Deleted Scratch Phone (iOS 27.0, udid ${scratch}): its apps and data are gone, and it left Tolvane's list.`,
    );
    assert.equal(simctlLine(session, scratch), undefined, "the stand-in no longer has it");
    const after = await session.text("list_devices", { include_all_simulators: true });
    assert.ok(!after.includes(scratch), after);
  } finally {
    try {
      session.xcrun(["simctl", "delete", scratch]);
    } catch {
      // deleted by the tool
    }
  }
});
