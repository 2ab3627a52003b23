// The app's own tools through the tool server: get_app_info reports the
// server's address and the mirrored phone, set_app_settings changes
// settings that get_app_info then shows, the consent settings and a
// diagnostics path are refused while nobody can approve them, list_projects
// lists the projects of the stand-in's folder, and export_diagnostics
// writes its file into the log folder.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { withSimSession } from "./sim-session.mjs";

// The server's log folder lives in a folder of this scenario's own.
const state = mkdtempSync(join(tmpdir(), "tolvane-app-level-tools-state-"));
process.env.XDG_STATE_HOME = state;
process.on("exit", () => rmSync(state, { recursive: true, force: true }));

await withSimSession(process.argv[2], async (session) => {
  // A screenshot starts the phone's mirror.
  await session.callTool("take_screenshot", { device: "Test Phone" });
  const info = await session.text("get_app_info");
  assert.match(info, /^Tolvane \S+ \(\S+\), pid \d+\n/);
  assert.match(info, /^mode: window \(the user can watch the devices in Tolvane\)$/m);
  assert.match(info, /^mcp_server: http:\/\/127\.0\.0\.1:\d+\/mcp$/m);
  assert.match(info, /^mirroring: Test Phone$/m);
  assert.match(info, /^waiting_for_user: 0 approvals, 0 device requests$/m);
  assert.match(info, /^auto_mirror: off /m);

  const changed = await session.text("set_app_settings", {
    auto_mirror: true,
    connection: "usb",
    recording_format: "mov",
  });
  assert.match(changed, /^Changed\.\nauto_mirror: on /);
  assert.match(changed, /^connection: usb /m);
  const after = await session.text("get_app_info");
  assert.match(after, /^auto_mirror: on /m);
  assert.match(after, /^recording_format: mov /m);

  assert.equal(
    await session.failure("set_app_settings", { share_analytics: false, clean_status_bar: true }),
    "Error: share_analytics, share_crash_reports and install_updates change only with the user's approval in " +
      "Tolvane, and there is no one here to ask. Nothing was changed: ask the user to change them in Tolvane's " +
      "settings.",
  );
  const unchanged = await session.text("get_app_info");
  assert.match(unchanged, /^share_analytics: on /m);
  assert.match(unchanged, /^clean_status_bar: off /m);
  assert.match(
    await session.failure("set_app_settings", {}),
    /^Error: Give at least one setting: auto_mirror, connection, /,
  );

  assert.equal(
    await session.text("list_projects"),
    "No projects: Xcode and Android Studio haven't opened any on this computer. build_and_run takes a project's path " +
      "all the same.",
  );
  writeFileSync(
    join(session.home, "build-projects.json"),
    JSON.stringify([
      { kind: "android", path: "/src/Notes", name: "Notes", lastOpened: 1700000000 },
      { kind: "xcode", path: "/src/Maps/Maps.xcodeproj", name: "Maps" },
    ]),
  );
  assert.equal(
    await session.text("list_projects", { limit: 1 }),
    "Notes · Android Studio · opened 2023-11-14\n  /src/Notes\n…and 1 more (limit=)",
  );
  assert.equal(await session.text("list_projects", { kind: "xcode" }), "Maps · Xcode\n  /src/Maps/Maps.xcodeproj");

  const elsewhere = join(state, "elsewhere.zip");
  assert.match(await session.failure("export_diagnostics", { path: elsewhere }), /needs the user's approval/);
  assert.equal(existsSync(elsewhere), false);
  assert.equal(
    await session.failure("export_diagnostics", { path: "reports/x.zip" }),
    'Error: Give path as an absolute path (or starting with ~), not "reports/x.zip"',
  );

  const saved = await session.text("export_diagnostics");
  const file = saved.match(/^Saved Tolvane's diagnostics to (\S+\.zip)\. Anonymous: /)?.[1];
  assert.ok(file, saved);
  assert.ok(file.startsWith(join(state, "Tolvane", "Tolvane-Diagnostics-")), file);
  assert.match(readFileSync(file, "utf8"), /^recording_format: mov /m);
  assert.deepEqual(readdirSync(join(state, "Tolvane")).filter((name) => name.startsWith(".")), []);
});
