// build_and_run on a booted virtual iPhone through the stand-in xcrun: the
// test project (carrying the stand-in's build recipe) is built, installed
// and left running on the simulator. A real project the stand-in's
// xcodebuild can't build: once the user allows the build, a folder's
// workspace lists no schemes, and a build of a named scheme fails with the
// tool's own error as the build's summary, never a pretended success. A
// folder without a project, a device that doesn't exist and a
// call without a project path are refused with their own texts before
// anybody is asked.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { withSimSession } from "./sim-session.mjs";

await withSimSession(process.argv[2], async (session) => {
  const project = join(session.home, "projects", "Shop");
  mkdirSync(join(project, "Shop.xcodeproj"), { recursive: true });
  mkdirSync(join(project, "Shop.xcworkspace"), { recursive: true });
  writeFileSync(join(project, "Shop.xcodeproj", "project.pbxproj"), "// !$*UTF8*$!\n{ SDKROOT = iphoneos; }\n");
  const empty = join(session.home, "projects", "Empty");
  mkdirSync(empty, { recursive: true });

  // An allowed build: the call ends with the job's own failure.
  const allowed = async (args) => {
    const call = session.failure("build_and_run", args);
    const approval = await session.nextApproval();
    assert.equal(approval.tool, "build_and_run");
    session.answerApproval("allow");
    return call;
  };
  // The test project builds into an app the simulator runs.
  const fixture = join(session.home, "projects", "Orchard");
  mkdirSync(join(fixture, "Orchard.xcodeproj"), { recursive: true });
  writeFileSync(join(fixture, "Orchard.xcodeproj", "project.pbxproj"), "{ SDKROOT = iphoneos; }\n");
  writeFileSync(join(fixture, "Orchard.xcodeproj", "standin-build.json"), JSON.stringify({
    schemes: { OrchardTests: { productName: "OrchardTests", bundleIdentifier: "com.example.orchard.tests" },
      Orchard: { productName: "Orchard", bundleIdentifier: "com.example.orchard" } },
  }));
  const built = session.text("build_and_run", { project_path: fixture });
  assert.equal((await session.nextApproval()).tool, "build_and_run");
  session.answerApproval("allow");
  assert.match(await built, /^Built Orchard, installed and launched com\.example\.orchard in \d+s\.$/);
  assert.match(await session.text("list_processes", { name: "Orchard", apps_only: true }), /com\.example\.orchard/);

  assert.equal(await allowed({ project_path: project }),
    `Error: No schemes found in ${join(project, "Shop.xcworkspace")}`);
  const failed = await allowed({ project_path: join(project, "Shop.xcworkspace"), scheme: "Shop",
    configuration: "Release", device: "Test Phone" });
  assert.match(failed, /^Error: Build failed for Shop after \d+s:\n/);
  assert.match(failed, /xcodebuild/);

  const refusals = [
    [{ project_path: empty }, `Error: No .xcworkspace or .xcodeproj found in ${empty}. Give project_path an ` +
      ".xcodeproj or .xcworkspace, or the folder that holds one (list_projects lists the projects on this computer).",
      "notFound"],
    [{ project_path: project, device: "Nobody's Phone" }, null, "deviceNotFound"],
    [{}, null, null],
  ];
  for (const [args, message, code] of refusals) {
    const refused = await session.refusal("build_and_run", args);
    if (message) assert.equal(refused.text, message, JSON.stringify(args));
    if (code) assert.equal(refused.code, code, JSON.stringify(args));
  }
  assert.equal(session.approvalEvents.length, 0, "the user was asked about a build that can't run");
}, { approvals: true });
