// The app's own tools with the user asked, as the headless app asks: a
// change of what the app shares waits for the user (get_app_info counts it
// meanwhile) and is applied once allowed, a denied one changes nothing, and
// diagnostics go to a path of the agent's only once the user allows it.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { withSimSession } from "./sim-session.mjs";

const folder = mkdtempSync(join(tmpdir(), "tolvane-app-level-tools-approvals-"));
process.on("exit", () => rmSync(folder, { recursive: true, force: true }));

await withSimSession(
  process.argv[2],
  async (session) => {
    // Held until allowed; the setting stays as it was meanwhile.
    const change = session.text("set_app_settings", { share_analytics: false, auto_mirror: true });
    const request = await session.nextApproval();
    assert.equal(request.tool, "change_consent_settings");
    assert.equal(request.summary, "share_analytics: off");
    const waiting = await session.text("get_app_info");
    assert.match(waiting, /^waiting_for_user: 1 approval, 0 device requests$/m);
    assert.match(waiting, /^share_analytics: on /m);
    assert.match(waiting, /^auto_mirror: off /m);
    session.answerApproval("allow");
    const changed = await change;
    assert.match(changed, /^share_analytics: off /m);
    assert.match(changed, /^auto_mirror: on /m);

    // Denied: the gate's text, and nothing of the change is applied.
    const refused = session.failure("set_app_settings", { install_updates: false, clean_status_bar: true });
    assert.equal((await session.nextApproval()).summary, "install_updates: off");
    session.answerApproval("deny");
    assert.equal(
      await refused,
      "Error: The user declined change_consent_settings. Don't retry; ask the user how to proceed.",
    );
    const after = await session.text("get_app_info");
    assert.match(after, /^install_updates: on /m);
    assert.match(after, /^clean_status_bar: off /m);
    assert.match(after, /^waiting_for_user: 0 approvals, 0 device requests$/m);

    // Diagnostics to the agent's path: written once the user allows it.
    const file = join(folder, "Report.ZIP");
    const saving = session.text("export_diagnostics", { path: file });
    const asked = await session.nextApproval();
    assert.equal(asked.tool, "export_diagnostics_to_path");
    assert.equal(asked.summary, `path=${file}`);
    assert.equal(existsSync(file), false);
    session.answerApproval("allow");
    assert.equal(
      await saving,
      `Saved Tolvane's diagnostics to ${file}. Anonymous: no names, UDIDs, emails or keys. The user can attach it ` +
        "to a support request or a bug report.",
    );
    assert.match(readFileSync(file, "utf8"), /^share_analytics: off /m);

    const elsewhere = join(folder, "denied");
    const denied = session.failure("export_diagnostics", { path: elsewhere });
    await session.nextApproval();
    session.answerApproval("deny");
    assert.match(await denied, /^Error: The user declined export_diagnostics_to_path\./);
    assert.equal(existsSync(elsewhere), false);
  },
  { approvals: true },
);
