// select_device and the mirroring tools on two of the stand-in's simulators:
// a selected device is the one later calls without a device act on (the
// app in front on it, not on the other phone), list_devices marks it,
// stopping its mirror makes tools refuse it with the stopped-mirror
// sentence until start_mirroring brings the mirror back, and once the
// selected phone is deleted calls without a device are refused until
// another is selected.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

const TEST_APP = "com.vantorel.tolvane.testapp";
const STOPPED =
  "Error: Mirroring Other Phone is stopped in Tolvane. If you stopped it, or the user asks you to, start_mirroring " +
  "starts it again; otherwise ask the user first (they may have stopped it on purpose).";

function lineOf(listing, name) {
  const line = listing.split("\n").find((row) => row.slice(2).startsWith(`${name} — `));
  assert.ok(line, `no line for ${name} in:\n${listing}`);
  return line;
}

async function appInFront(session, args = {}) {
  return session.until(async () => {
    const text = await session.text("get_foreground_app", args);
    return text.startsWith("app: Tolvane Test\n") ? text : null;
  });
}

await withSimSession(process.argv[2], async (session) => {
  const other = session.createSimulator("Other Phone");
  try {
    await session.until(async () => (await session.text("list_devices")).includes("  Other Phone — "));

    assert.equal(await session.text("select_device", { device: "other phone" }), `Selected Other Phone (${other}).`);
    const listing = await session.text("list_devices");
    assert.match(lineOf(listing, "Other Phone"), /^\* Other Phone — /);
    assert.match(lineOf(listing, "Test Phone"), /^ {2}Test Phone — /);

    // Only the selected phone runs the test app: calls that name no device see it there.
    session.xcrun(["simctl", "launch", other, TEST_APP]);
    await appInFront(session);
    assert.match(await session.text("get_foreground_app", { device: "Test Phone" }), /^app: none/);

    assert.equal(
      await session.text("stop_mirroring"),
      "Stopped mirroring Other Phone. It stays in Tolvane's list; start_mirroring starts it again.",
    );
    assert.equal(await session.failure("get_foreground_app"), STOPPED);
    assert.equal(await session.failure("reconnect_device"), STOPPED);
    assert.equal(await session.text("stop_mirroring", { device: "Other Phone" }), "Mirroring Other Phone is stopped already.");
    assert.match(lineOf(await session.text("list_devices"), "Other Phone"), /^\* Other Phone — .*mirroring stopped/);
    // The other phone's mirror goes on.
    assert.match(await session.text("get_foreground_app", { device: "Test Phone" }), /^app: none/);

    assert.match(await session.text("start_mirroring"), /^Mirroring Other Phone \(\d+x\d+ points\)\.$/);
    await appInFront(session);
    assert.match(await session.text("reconnect_device"), /^Reconnected Other Phone: its mirror is live \(\d+x\d+ points\)\.$/);

    assert.equal(
      await session.failure("unpair_device", { device: "Other Phone" }),
      "Error: Other Phone is a simulator: only real iPhones and iPads pair with this computer. remove_device takes it off the list.",
    );

    // Deleted under the session: every call that names no device says so,
    // never quietly acting on the other phone, until the agent picks one.
    const spare = session.createSimulator("Spare Phone");
    await session.until(async () => (await session.text("list_devices")).includes("  Spare Phone — "));
    assert.match(await session.text("select_device", { device: "Spare Phone" }), /^Selected Spare Phone /);
    session.xcrun(["simctl", "shutdown", spare]);
    session.xcrun(["simctl", "delete", spare]);
    // The first listing after a selected simulator shuts down takes half a minute.
    await session.until(async () => !(await session.text("list_devices")).includes("Spare Phone"), 120);
    const gone = `Error: The device this session was using (${spare}) is no longer connected. Call list_devices, then select_device.`;
    for (let attempt = 0; attempt < 3; attempt++) {
      const answer = await session.callTool("get_foreground_app");
      assert.equal(answer.isError, true);
      assert.equal(answer.content[0].text, gone);
      assert.equal(answer.structuredContent?.error?.code, "deviceNotFound");
    }
    assert.match(await session.text("get_foreground_app", { device: "Test Phone" }), /^app: none/);
    assert.equal(await session.failure("take_screenshot"), gone);
    assert.match(await session.text("select_device", { device: "Test Phone" }), /^Selected Test Phone /);
    assert.match(await session.text("get_foreground_app"), /^app: none/);
  } finally {
    try {
      session.xcrun(["simctl", "shutdown", other]);
    } catch {
      // not booted
    }
  }
});
