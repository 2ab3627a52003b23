// A home of its own for a run of the app in a test: its folders, the
// stand-in's simulators, no session bus, and none of the variables that
// would tie it to another run; and a free loopback port.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

export function appHome(appPath, prefix) {
  const folder = mkdtempSync(join(tmpdir(), prefix));
  const env = { ...process.env };
  for (const key of ["TOLVANE_MCP_ENDPOINT_FILE", "TOLVANE_HEADLESS_PARENT", "TOLVANE_APP", "TOLVANE_MCP_TOKEN"]) delete env[key];
  Object.assign(env, {
    HOME: join(folder, "home"),
    XDG_DATA_HOME: join(folder, "data"),
    XDG_CONFIG_HOME: join(folder, "config"),
    XDG_STATE_HOME: join(folder, "state"),
    XDG_CACHE_HOME: join(folder, "cache"),
    TOLVANE_SIM_HOME: join(folder, "sims"),
    TOLVANE_XCRUN: join(dirname(appPath), "xcrun"),
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(folder, "no-bus")}`,
  });
  mkdirSync(env.HOME, { recursive: true });
  return { folder, env };
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Whatever a run left behind, after a failure as after success: the client,
// the app (its own pid, and the terminal helper that started it), the
// simulator the run booted, and the home.
export async function endAppRun({ client, appPid, app, udid, env, folder }) {
  try {
    await client?.close();
  } catch {
    // already gone
  }
  if (appPid) {
    try {
      process.kill(appPid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  if (app) app.kill("SIGKILL");
  if (udid) {
    try {
      execFileSync(env.TOLVANE_XCRUN, ["simctl", "shutdown", udid], { env, timeout: 60000 });
    } catch {
      // not booted
    }
  }
  rmSync(folder, { recursive: true, force: true });
}
