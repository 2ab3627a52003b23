// A home of its own for a run of the app in a test: its folders, the
// stand-in's simulators, no session bus, and none of the variables that
// would tie it to another run; loopback ports held for it; a wait on a
// condition.
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { connect, createServer } from "node:net";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";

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

// A loopback port that nobody else gets until release(), for the app to be
// told before it listens (it takes no port below 1024, so never 0). A port
// merely found free and let go could be taken by any connection on the
// machine before the app binds it. Node can't leave a socket bound without
// listening, so the hold is a connection to a listener on a port the system
// picked, the listener closed at once: the connection's accepted end stays
// on the port, which the system then hands to no outgoing connection and to
// no other bind, while the app's listener, which reuses addresses, still
// binds and listens there. The hold keeps nothing running.
export function holdPort() {
  return new Promise((resolve, reject) => {
    const listener = createServer();
    listener.once("error", reject);
    const ends = [];
    listener.once("connection", (accepted) => {
      listener.close();
      ends.push(accepted);
      for (const end of ends) {
        end.on("error", () => {});
        end.unref();
      }
      resolve({ port: accepted.localPort, release: () => ends.forEach((end) => end.destroy()) });
    });
    listener.listen(0, "127.0.0.1", () => {
      ends.push(connect(listener.address().port, "127.0.0.1").once("error", reject));
    });
  });
}

// Whether the recorder has begun the movie it will save as `movie`: from its
// first picture on it writes beside it under a hidden name, and moves the
// finished movie into place.
export function recordingBegun(movie) {
  const partial = `.${basename(movie)}.`;
  try {
    return readdirSync(dirname(movie)).some((name) => name.startsWith(partial) && name.endsWith(".partial"));
  } catch {
    return false;
  }
}

// What check() answers once it is truthy, asked again until then; fails
// after `seconds`.
export async function until(check, seconds = 60) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const result = await check();
    if (result) return result;
    if (Date.now() > deadline) throw new Error("timed out waiting");
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// Whatever a run left behind, after a failure as after success: the client,
// the app (its own pid, and the terminal helper that started it), the
// simulator the run booted, the ports held for it, and the home.
export async function endAppRun({ client, appPid, app, udid, env, folder, ports = [] }) {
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
  for (const held of ports) held?.release();
  rmSync(folder, { recursive: true, force: true });
}
