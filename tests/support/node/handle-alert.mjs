// handle_alert on a booted virtual iPhone: the test app's alert is answered
// by action=accept, by a button's name and by dismiss, and each time the
// device's own listing shows it gone; with no alert nothing is tapped.
// set_automation is refused here, where no gate can ask the user.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { withSimSession } from "./sim-session.mjs";

// The server's settings stay in a folder of the test's own.
const config = mkdtempSync(join(tmpdir(), "tolvane-handle-alert-"));
process.env.XDG_CONFIG_HOME = config;
process.on("exit", () => rmSync(config, { recursive: true, force: true }));

async function showAlert(session) {
  assert.match(await session.text("tap_text", { text: "Show Alert" }), /^Tapped "Show Alert"/);
  await session.text("wait_for", { text: "Cancel" });
}

function alertShown(listing) {
  return /Button "OK"/.test(listing) && /Button "Cancel"/.test(listing);
}

await withSimSession(process.argv[2], async (session) => {
  await session.until(async () => !(await session.callTool("tap_text", { text: "Tolvane Test" })).isError);
  await session.until(async () => (await session.text("list_elements")).includes('"Show Alert"'));

  assert.equal(
    await session.failure("handle_alert", { button: "" }),
    "Error: Give action (accept or dismiss) or button",
  );
  assert.match(
    await session.failure("handle_alert", { action: "accept" }),
    /^Error: Found no alert button to accept on Test Phone\..* Nothing was tapped: call take_screenshot or list_elements to see the screen\.$/,
  );

  const cases = [
    [{ action: "accept" }, "OK"],
    [{ button: "cancel" }, "Cancel"],
    [{ action: "dismiss" }, "Cancel"],
  ];
  for (const [args, tapped] of cases) {
    await showAlert(session);
    const answer = await session.text("handle_alert", { ...args, then: "elements" });
    assert.match(answer, new RegExp(`^Tapped "${tapped}"(?: on "Hello")? at \\(\\d+, \\d+\\)\\.`), answer);
    assert.match(answer, /\nScreen after \(refs are new: use these\): /, answer);
    const after = await session.until(async () => {
      const listing = await session.text("list_elements");
      return alertShown(listing) ? null : listing;
    });
    assert.ok(after.includes('"Show Alert"'), after);
  }

  // A button the alert doesn't have: its buttons are listed, nothing tapped.
  await showAlert(session);
  assert.equal(
    await session.failure("handle_alert", { button: "Maybe" }),
    'Error: Found no "Maybe" button on Test Phone. Buttons on screen: "OK", "Cancel". Nothing was tapped: call ' +
      "take_screenshot or list_elements to see the screen.",
  );
  assert.ok(alertShown(await session.text("list_elements")));
  await session.text("handle_alert", { action: "dismiss" });

  assert.equal(
    await session.failure("set_automation", {}),
    "Error: Give passcode (the one the user gave you) or mode",
  );
  assert.equal(
    await session.failure("set_automation", { mode: "always_allow" }),
    "Error: Nothing was sent: letting Tolvane act for the user needs the user's approval, and Tolvane has no way " +
      "to ask for it here. Ask the user to set it in Tolvane's Edit › Settings… › Automation.",
  );
  assert.equal(
    await session.text("set_automation", { mode: "always_ask" }),
    "Settings › Automation is Always Ask Me: request_human_action asks the user again.",
  );
});
