// A home of its own for a run of the app in a test: its folders, the
// stand-in's simulators, no session bus, and none of the variables that
// would tie it to another run; and a free loopback port.
import { mkdirSync, mkdtempSync } from "node:fs";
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
