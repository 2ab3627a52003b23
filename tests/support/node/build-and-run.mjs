// build_and_run on a booted virtual iPhone through the stand-in xcrun, whose
// xcodebuild can't build a real project: once the user allows the build,
// a folder's workspace lists no schemes, and a build of a named scheme fails
// with the tool's own error as the build's summary, never a pretended
// success. A folder without a project, a device that doesn't exist and a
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
  assert.equal(await allowed({ project_path: project }),
    `Error: No schemes found in ${join(project, "Shop.xcworkspace")}`);
  const failed = await allowed({ project_path: join(project, "Shop.xcworkspace"), scheme: "Shop",
    configuration: "Release", device: "Test Phone" });
  assert.match(failed, /^Error: Build failed for Shop after \d+s:\n/);
  assert.match(failed, /xcodebuild/);

  const refusals = [
    [{ project_path: empty }, `Error: No .xcworkspace or .xcodeproj found in ${empty}`, "notFound"],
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
