// The tool server asking before risky calls, as the headless app does: a
// screenshot that would replace a file waits until the user allows it, and
// then replaces it; "always" lets the next one through unasked; a deletion
// the user denies ends with the gate's text and leaves the simulator there.
// set_automation waits for the user like the other risky calls, then sets
// the mode; a simulator has no passcode to save.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { withSimSession } from "./sim-session.mjs";

const folder = mkdtempSync(join(tmpdir(), "tolvane-approvals-"));
process.on("exit", () => rmSync(folder, { recursive: true, force: true }));
// The server's settings stay in a folder of the test's own.
process.env.XDG_CONFIG_HOME = join(folder, "config");
const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function simctlLine(session, udid) {
  return session.xcrun(["simctl", "list", "devices"]).split("\n").find((line) => line.includes(`(${udid})`));
}

await withSimSession(
  process.argv[2],
  async (session) => {
    const target = join(folder, "screen.png");
    writeFileSync(target, "the user's own file");

    // Held until allowed: the file is untouched while the request waits.
    const call = session.text("save_screenshot", { path: target, overwrite: true });
    const request = await session.nextApproval();
    assert.equal(request.tool, "save_screenshot_overwrite");
    assert.equal(request.summary, `path=${target}`);
    assert.equal(request.title, "Replace a file on this computer with a screenshot");
    assert.equal(readFileSync(target, "utf8"), "the user's own file");
    session.answerApproval("allow");
    assert.match(await call, /^Saved Test Phone's screen \(\d+x\d+ pixels, PNG, [^)]+\) to /);
    assert.equal(readFileSync(target).subarray(0, 8).compare(PNG_SIGNATURE), 0);

    // Always Allow remembers the key: the next replacement isn't asked.
    writeFileSync(target, "again");
    const second = session.text("save_screenshot", { path: target, overwrite: true });
    assert.equal((await session.nextApproval()).tool, "save_screenshot_overwrite");
    session.answerApproval("always");
    await second;
    writeFileSync(target, "once more");
    await session.text("save_screenshot", { path: target, overwrite: true });
    assert.equal(readFileSync(target).subarray(0, 8).compare(PNG_SIGNATURE), 0);

    // Denied: the gate's text, and the simulator stays.
    const phone = session.phone;
    const deletion = session.failure("shut_down_simulator", { device: "Test Phone", delete: true });
    const asked = await session.nextApproval();
    assert.equal(asked.tool, "delete_simulator");
    assert.match(asked.summary, new RegExp(`udid ${phone}\\): delete it, apps and data$`));
    session.answerApproval("deny");
    assert.equal(
      await deletion,
      "Error: The user declined delete_simulator. Don't retry; ask the user how to proceed.",
    );
    assert.ok(simctlLine(session, phone), "the stand-in still has the phone");

    const automation = session.text("set_automation", { mode: "until_quit" });
    assert.equal((await session.nextApproval()).tool, "set_automation");
    session.answerApproval("allow");
    assert.equal(
      await automation,
      "Settings › Automation is Allow Until Tolvane Quits: request_human_action unlocks a device with its saved " +
        "passcode, and you answer the system prompts it hands back (handle_alert); Face ID, Touch ID and purchases " +
        "stay the user's. Tell the user it's on; they turn it off in Tolvane's Edit › Settings… › Automation, or you do " +
        "with mode=always_ask if they ask.",
    );
    // A simulator's passcode can't be saved: refused before anyone is asked.
    assert.equal(
      await session.failure("set_automation", { passcode: "123456\n" }),
      "Error: Nothing was sent: Test Phone is a simulator: it has no passcode, so nothing was saved.",
    );
  },
  { approvals: true },
);
