// The app quit while an agent's start_simulator makes its simulator: run
// headless in one home, three times over, each quit (SIGINT, as at its
// terminal) 0, 50 and 200 ms after the call went out. Whatever the quit
// cut, every simulator the calls made is recorded as made by an agent, so
// that deleting it later asks nobody.
//
//   node app-quit-during-start.mjs <Tolvane> <pty-run>
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { appHome, endAppRun, startHeadlessApp, until } from "./app-home.mjs";

const [appPath, ptyRun] = process.argv.slice(2);
if (!appPath || !ptyRun) {
  console.error("usage: node app-quit-during-start.mjs <Tolvane> <pty-run>");
  process.exit(2);
}

const { folder, env } = appHome(appPath, "tolvane-quit-start-");
const simulators = () =>
  Object.values(
    JSON.parse(execFileSync(env.TOLVANE_XCRUN, ["simctl", "list", "devices", "-j"], { env, encoding: "utf8" }))
      .devices,
  ).flat();
const recorded = () => {
  try {
    const defaults = JSON.parse(readFileSync(join(env.XDG_CONFIG_HOME, "Tolvane", "defaults.json"), "utf8"));
    return Object.keys(defaults.agentSimulators ?? {});
  } catch {
    return [];
  }
};

let run = { folder, env, ports: [] };
try {
  for (const delay of [0, 50, 200]) {
    run = { folder, env, ports: run.ports };
    await startHeadlessApp(run, appPath, ptyRun);
    const exited = new Promise((resolve) => run.app.on("exit", (code, signal) => resolve({ code, signal })));
    const pid = await until(() => run.appPid, 30, "the app's pid");
    const cut = run.call("start_simulator", { model: "iPhone 17", name: `Cut ${delay}` }).catch((error) => error);
    await new Promise((resolve) => setTimeout(resolve, delay));
    process.kill(pid, "SIGINT");
    assert.deepEqual(await exited, { code: 0, signal: null }, `the quit ${delay} ms in`);
    await cut;
    await run.client.close().catch(() => {});
    run.client = undefined;
    run.app = undefined;
    run.appPid = undefined;

    const made = simulators().filter((device) => device.name.startsWith("Cut "));
    const agents = recorded();
    for (const device of made) {
      assert.ok(agents.includes(device.udid), `${device.name} (${device.udid}) is not recorded as an agent's: ${agents}`);
    }
    console.log(`quit ${delay} ms in: ${made.length} made so far, all recorded`);
  }
} finally {
  await endAppRun({ ...run, folder, env });
}
