// build_and_run on a booted virtual iPhone: no Xcode runs on this system, so
// a call that finds the Xcode project from its folder says so at once,
// before the user is asked, and builds nothing; a folder without a project,
// a device that doesn't exist and a call without a project path are refused
// with their own texts, and nobody is asked about any of them.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { withSimSession } from "./sim-session.mjs";

const NO_XCODE =
  "Error: Xcode projects can't be built on this system: building Shop.xcworkspace needs Xcode's xcodebuild, which runs " +
  "only on macOS. Build the app on a Mac and install it with install_app.";

await withSimSession(process.argv[2], async (session) => {
  const project = join(session.home, "projects", "Shop");
  mkdirSync(join(project, "Shop.xcodeproj"), { recursive: true });
  mkdirSync(join(project, "Shop.xcworkspace"), { recursive: true });
  writeFileSync(join(project, "Shop.xcodeproj", "project.pbxproj"), "// !$*UTF8*$!\n{ SDKROOT = iphoneos; }\n");
  const empty = join(session.home, "projects", "Empty");
  mkdirSync(empty, { recursive: true });

  // The folder's workspace is the container; nothing is built.
  assert.deepEqual(await session.refusal("build_and_run", { project_path: project }), { text: NO_XCODE, code: "unsupported" });
  assert.equal(await session.failure("build_and_run", { project_path: join(project, "Shop.xcworkspace"), scheme: "Shop",
    configuration: "Release", device: "Test Phone" }), NO_XCODE);

  const refusals = [
    [{ project_path: empty }, `Error: No .xcworkspace or .xcodeproj found in ${empty}`, "notFound"],
    [{ project_path: project, device: "Nobody's Phone" }, null, "deviceNotFound"],
    [{}, null, null],
  ];
  for (const [args, message, code] of refusals) {
    const refused = await session.refusal("build_and_run", args);
    if (message) assert.equal(refused.text, message, JSON.stringify(args));
    else assert.doesNotMatch(refused.text, /Xcode projects/, JSON.stringify(args));
    if (code) assert.equal(refused.code, code, JSON.stringify(args));
  }
  // A second call is taken at once: the refused builds left no build running.
  assert.equal(await session.failure("build_and_run", { project_path: project }), NO_XCODE);
  assert.equal(session.approvalEvents.length, 0, "the user was asked about a build that can't run");
}, { approvals: true });
