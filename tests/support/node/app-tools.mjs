// The app tools on a booted virtual iPhone: an app folder from this computer
// is installed, listed, launched with arguments and environment variables
// (its process has them), found among the processes, ended (its process is
// gone) and uninstalled (the stand-in no longer lists it).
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

function isRunning(pid) {
  if (!existsSync(`/proc/${pid}/stat`)) return false;
  // A process that ended but wasn't reaped yet counts as gone.
  return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, "utf8"));
}

await withSimSession(process.argv[2], async (session) => {
  const app = join(session.home, "Builds", "Orchard.app");
  writeApp(app);

  assert.equal(await session.text("install_app", { path: app }), `Installed ${bundleID}.`);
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

  // Missing bundle identifiers stop before the device.
  assert.equal(await session.failure("terminate_app", {}), "Missing required argument: bundle_id");
  assert.equal(await session.failure("uninstall_app", { bundle_id: "" }), "Error: Missing required argument: bundle_id");

  assert.equal(await session.text("uninstall_app", { bundle_id: bundleID }), `Uninstalled ${bundleID}.`);
  assert.ok(!session.xcrun(["simctl", "listapps", session.phone]).includes(bundleID));
  assert.doesNotMatch(await session.text("list_apps"), /Orchard/);
  assert.equal(
    await session.failure("launch_app", { name: "Orchard" }),
    'Error: No app named "Orchard" on Test Phone. Call list_apps for the installed apps.',
  );
});
