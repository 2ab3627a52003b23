// get_device_info on a booted virtual iPhone through the tool server: its
// labelled lines in order, the settings line on request, and a battery
// request refused for a simulator unless it comes with the settings.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

await withSimSession(process.argv[2], async (session) => {
  const info = await session.until(async () => {
    const answer = await session.callTool("get_device_info");
    return answer.isError ? null : answer.content[0].text;
  });
  const lines = info.split("\n");
  assert.deepEqual(lines.slice(0, 4), ["name: Test Phone", "model: iPhone 17 (iPhone18,3)", "os: iOS 27.0", "connection: Simulator"]);
  assert.match(lines[4], /^screen_points: \d+x\d+$/);
  assert.match(lines[5], /^engine: iOS Simulator, mirror: .+ @ \d+ fps, input_ready: (true|false)$/);
  // Then at most the lock state: a simulator has no Android lines or radios.
  assert.ok(lines.length <= 7, info);
  if (lines.length === 7) assert.match(lines[6], /^locked: (no|yes — .+)$/);

  // The same lines with the settings last; the mirror's rate, the input and
  // the lock state are read anew, so they may have changed since.
  const withSettings = await session.text("get_device_info", { include_settings: true });
  const settingsLines = withSettings.split("\n");
  assert.deepEqual(settingsLines.slice(0, 5), lines.slice(0, 5), withSettings);
  assert.match(settingsLines[5], /^engine: iOS Simulator, mirror: .+ @ \d+ fps, input_ready: (true|false)$/);
  assert.ok(settingsLines.length === 7 || (settingsLines.length === 8 && /^locked: /.test(settingsLines[6])), withSettings);
  assert.match(
    settingsLines.at(-1),
    /^settings: light mode, text size large, reduce motion off, increase contrast off, reduce transparency off, button shapes off, color filter off, Liquid Glass opacity 0, VoiceOver off$/,
  );

  assert.equal(
    await session.failure("get_device_info", { battery: true }),
    "Error: Nothing was sent: Test Phone is a simulator: it has no battery of its own.",
  );
  // The settings asked for beside the battery still come, read off the phone.
  assert.equal(
    await session.text("get_device_info", { battery: true, include_settings: true }),
    `battery: none: Test Phone is a simulator: it has no battery of its own.\n${settingsLines.at(-1)}`,
  );
});
