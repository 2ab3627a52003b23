// list_devices through the official MCP client lists a virtual Android phone
// beside the simulators: Debian's adb server on a private port (its process
// ended by its id), a virtual phone it connects to over TCP, and
// `mcp-test-server --sim-home` pointed at that server by
// ANDROID_ADB_SERVER_PORT.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { withSimSession } from "./sim-session.mjs";

const ADB = "/usr/bin/adb";
const serverPath = process.argv[2];
const children = [];
process.on("exit", () => {
  for (const child of children) child.kill("SIGTERM");
});

// A port the system hands out (never 5037, never adb's emulator range).
async function freePort() {
  for (;;) {
    const port = await new Promise((resolve) => {
      const probe = createServer();
      probe.listen(0, "127.0.0.1", () => {
        const { port } = probe.address();
        probe.close(() => resolve(port));
      });
    });
    if (port !== 5037 && (port < 5554 || port > 5585)) return port;
  }
}

const adbHome = mkdtempSync(join(tmpdir(), "tolvane-adb-home-"));
const adbEnv = { ...process.env, HOME: adbHome };
const port = await freePort();
const adb = (words) => execFileSync(ADB, ["-P", String(port), ...words], { env: adbEnv, encoding: "utf8", timeout: 30000 });
children.push(spawn(ADB, ["-P", String(port), "nodaemon", "server"], { env: adbEnv, stdio: "ignore" }));

async function until(check, seconds) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    try {
      if (await check()) return;
    } catch {}
    if (Date.now() > deadline) throw new Error("gave up waiting");
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}
await until(() => adb(["devices"]).startsWith("List of devices"), 30);

const phone = spawn(join(dirname(serverPath), "tolvane-androiddevice"),
  ["--listen", "127.0.0.1:0", "--home", join(mkdtempSync(join(tmpdir(), "tolvane-phone-")), "phone")],
  { stdio: ["ignore", "pipe", "inherit"] });
children.push(phone);
const ready = await new Promise((resolve, reject) => {
  createInterface({ input: phone.stdout }).on("line", (line) => {
    if (line.startsWith("ready ")) resolve(line.slice(6).trim());
  });
  phone.once("exit", () => reject(new Error("the virtual phone ended before it was ready")));
});
adb(["connect", ready]);
await until(() => new RegExp(`^${ready.replace(/\./g, "\\.")}\\s+device`, "m").test(adb(["devices"])), 30);

process.env.ANDROID_ADB_SERVER_PORT = String(port);
await withSimSession(serverPath, async (session) => {
  let listed = "";
  await session.until(async () => {
    listed = await session.text("list_devices");
    return listed.includes("Pixel 9");
  }, 60);
  assert.match(listed, /Test Phone/);
  assert.match(listed, /Pixel 9/);
  assert.match(listed, /Android 15/);
});
