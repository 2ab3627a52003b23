// The app tools on a booted virtual iPhone, with the user asked before
// risky calls: an install the user declines leaves nothing installed; an
// app folder from this computer is installed once allowed, listed, launched with arguments and environment variables
// (its process has them), found among the processes, ended (its process is
// gone; ending it again, or an app the device lacks, says nothing ran) and,
// once allowed, uninstalled (the stand-in no longer lists it; an app it never
// had is said not to be installed).
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { withSimSession } from "./sim-session.mjs";

const bundleID = "com.example.orchard";

function writeApp(folder) {
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, "Info.plist"),
    `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleIdentifier</key><string>${bundleID}</string>
<key>CFBundleName</key><string>Orchard</string>
<key>CFBundleDisplayName</key><string>Orchard</string>
<key>CFBundleExecutable</key><string>Orchard</string>
<key>CFBundleShortVersionString</key><string>2.1</string>
</dict></plist>
`,
  );
}

// The words of a process's command line and its environment, from /proc.
function processWords(pid, file) {
  return readFileSync(`/proc/${pid}/${file}`, "utf8").split("\0").filter((word) => word.length > 0);
}

function isInstalled(session) {
  return session.xcrun(["simctl", "listapps", session.phone]).includes(bundleID);
}

function isRunning(pid) {
  if (!existsSync(`/proc/${pid}/stat`)) return false;
  // A process that ended but wasn't reaped yet counts as gone.
  return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
}

await withSimSession(
  process.argv[2],
  async (session) => {
    const app = join(session.home, "Builds", "Orchard.app");
    writeApp(app);

    // Declined: the gate's text, and nothing reached the device.
    const declined = session.failure("install_app", { path: app });
    const first = await session.nextApproval();
    assert.equal(first.tool, "install_app");
    assert.equal(first.title, "Install an app");
    assert.ok(first.summary.includes(app), first.summary);
    session.answerApproval("deny");
    assert.equal(await declined, "Error: The user declined install_app. Don't retry; ask the user how to proceed.");
    assert.ok(!isInstalled(session));

    // Held while the user decides, then installed.
    const install = session.text("install_app", { path: app });
    assert.equal((await session.nextApproval()).tool, "install_app");
    assert.ok(!isInstalled(session));
    session.answerApproval("allow");
    assert.equal(await install, `Installed ${bundleID}.`);
    assert.ok(isInstalled(session));
    const userApps = await session.text("list_apps", { include_system: false });
    assert.match(userApps, new RegExp(`^Orchard — ${bundleID.replaceAll(".", "\\.")} \\(2\\.1\\)$`, "m"));
    assert.match(await session.text("list_apps"), /^Settings — com\.apple\.Preferences/m);

    const launched = await session.text("launch_app", {
      name: "orchard",
      arguments: ["-Mode", "demo"],
      environment: { API_URL: "https://staging.example.com" },
      then: "none",
    });
    assert.equal(launched, `Launched ${bundleID} with arguments -Mode demo and environment variables API_URL.`);

    const listing = await session.text("list_processes", { name: "ORCHARD", apps_only: true });
    const row = listing.match(new RegExp(`^(\\d+) +\\S+  ${bundleID.replaceAll(".", "\\.")}$`, "m"));
    assert.ok(row, listing);
    assert.match(listing, /^1 (of \d+ )?processes on Test Phone \(PID, name, app\):\n/);
    const pid = Number(row[1]);
    assert.deepEqual(processWords(pid, "cmdline").slice(1), ["-Mode", "demo"]);
    assert.ok(processWords(pid, "environ").includes("API_URL=https://staging.example.com"));

    assert.equal(await session.text("terminate_app", { bundle_id: bundleID }), `Terminated ${bundleID}.`);
    await session.until(() => !isRunning(pid));
    assert.match(
      await session.text("list_processes", { name: "orchard" }),
      /^No process on Test Phone has "orchard" in its name \(\d+ processes in all\)\.$/,
    );

    // Nothing of the app runs, or there is no such app: the answer says so.
    for (const [id, answer] of [
      [bundleID, `${bundleID} wasn't running on Test Phone; nothing was terminated.`],
      ["com.nope.notinstalled", "com.nope.notinstalled isn't installed on Test Phone; nothing was terminated."],
    ]) {
      assert.equal(await session.text("terminate_app", { bundle_id: id }), answer);
    }

    // Missing bundle identifiers stop before the device.
    assert.match(await session.failure("terminate_app", {}), /^Missing required argument: bundle_id\. Required argument: bundle_id; optional: .*device/);
    assert.equal(await session.failure("terminate_app", { bundle_id: "" }), "Error: Missing required argument: bundle_id");

    // Refusals through the client say what to do next, each a tool error
    // answer with its code, not a protocol error.
    assert.deepEqual(await session.refusal("lanch_app", { bundle_id: bundleID }), {
      text: "Unknown tool: lanch_app. Did you mean launch_app?",
      code: "unknownTool",
    });
    assert.deepEqual(await session.refusal("launch_app", { bundle_id: bundleID, relaunch: "yes" }), {
      text: "Invalid type or non-finite value for argument: relaunch. It must be true or false.",
      code: "invalidArguments",
    });
    const notInstalled = await session.refusal("launch_app", { bundle_id: "com.nope.notinstalled" });
    assert.match(notInstalled.text, /^Error: The request to open "com\.nope\.notinstalled" failed\./);
    assert.ok(
      notInstalled.text.endsWith(" com.nope.notinstalled isn't installed on Test Phone. Call list_apps for the installed apps."),
      notInstalled.text,
    );

    // An app the device doesn't have isn't reported as uninstalled.
    const absent = session.text("uninstall_app", { bundle_id: "com.nope.notinstalled" });
    assert.equal((await session.nextApproval()).tool, "uninstall_app");
    session.answerApproval("allow");
    assert.equal(await absent, "com.nope.notinstalled isn't installed on Test Phone; nothing was uninstalled.");

    const uninstall = session.text("uninstall_app", { bundle_id: bundleID });
    const asked = await session.nextApproval();
    assert.equal(asked.tool, "uninstall_app");
    assert.equal(asked.title, "Uninstall an app");
    assert.ok(isInstalled(session));
    session.answerApproval("allow");
    assert.equal(await uninstall, `Uninstalled ${bundleID}.`);
    assert.ok(!isInstalled(session));
    assert.doesNotMatch(await session.text("list_apps"), /Orchard/);
    assert.equal(
      await session.failure("launch_app", { name: "Orchard" }),
      'Error: No app named "Orchard" on Test Phone. Call list_apps for the installed apps.',
    );
  },
  { approvals: true },
);
