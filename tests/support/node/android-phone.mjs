// Debian's adb server on a private port (its process ended by its id) and a
// virtual Android phone it reaches over TCP, for tests that drive the phone
// through the MCP tools:
//
//   const phone = await startVirtualPhone(serverPath);
//   process.env.ANDROID_ADB_SERVER_PORT = String(phone.port);
//   phone.shell("uiautomator dump /dev/tty");
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { holdPort } from "./app-home.mjs";

const ADB = "/usr/bin/adb";
const children = [];
// The homes made for the adb server, the phones and the app's settings go
// with the run.
const folders = [];
process.on("exit", () => {
  for (const child of children) child.kill("SIGTERM");
  for (const folder of folders) {
    try {
      rmSync(folder, { recursive: true, force: true });
    } catch {}
  }
});

// The ports held for the adb servers, for the rest of the run.
const holds = [];

// A port the system hands out (never 5037, never adb's emulator range),
// held until the run ends: one merely found free and let go could be taken
// by any connection on the machine before the server binds it, which it
// still does where the hold sits.
async function heldPort() {
  for (;;) {
    const held = await holdPort();
    if (held.port !== 5037 && (held.port < 5554 || held.port > 5585)) {
      holds.push(held);
      return held.port;
    }
    held.release();
  }
}

export async function until(check, seconds) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    try {
      if (await check()) return;
    } catch {}
    if (Date.now() > deadline) throw new Error("gave up waiting");
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

// Debian's adb server on a port of its own, with its keys in a home of its
// own, looking for no emulators on this computer's emulator ports: its
// port, that home, a runner of adb commands against it and its process.
export async function startAdbServer() {
  const adbHome = mkdtempSync(join(tmpdir(), "tolvane-adb-home-"));
  folders.push(adbHome);
  const adbEnv = { ...process.env, HOME: adbHome, ADB_EMU: "0" };
  delete adbEnv.ANDROID_ADB_SERVER_PORT;
  const port = await heldPort();
  const adb = (words, options = {}) =>
    execFileSync(ADB, ["-P", String(port), ...words], { env: adbEnv, encoding: "utf8", timeout: 30000, ...options });
  const server = spawn(ADB, ["-P", String(port), "nodaemon", "server"], { env: adbEnv, stdio: "ignore" });
  server.unref();
  children.push(server);
  // No adb command before the server listens: one would start a server of
  // its own on the port.
  await until(() => new Promise((resolve) => {
    const probe = connect(port, "127.0.0.1", () => (probe.destroy(), resolve(true)));
    probe.once("error", () => resolve(false));
  }), 30);
  await until(() => adb(["devices"]).startsWith("List of devices"), 30);
  return { port, adbHome, adb, server };
}

// `serverPath` names a program in the build's bin folder, where the virtual
// phone is too.
export async function startVirtualPhone(serverPath) {
  return connectVirtualPhone(serverPath, await startAdbServer());
}

// A virtual phone that the adb server of startAdbServer (or of a stand-in
// SDK) connects to; `words` are more of the phone's options.
export async function connectVirtualPhone(serverPath, { port, adb, server }, words = []) {
  const phoneFolder = mkdtempSync(join(tmpdir(), "tolvane-phone-"));
  folders.push(phoneFolder);
  const home = join(phoneFolder, "phone");
  const phone = spawn(join(dirname(serverPath), "tolvane-androiddevice"),
    ["--listen", "127.0.0.1:0", "--home", home, ...words], { stdio: ["ignore", "pipe", "inherit"] });
  children.push(phone);
  const serial = await new Promise((resolve, reject) => {
    createInterface({ input: phone.stdout }).on("line", (line) => {
      if (line.startsWith("ready ")) resolve(line.slice(6).trim());
    });
    phone.once("exit", () => reject(new Error("the virtual phone ended before it was ready")));
  });
  // Neither child keeps the test running once its work is done.
  phone.stdout.destroy();
  phone.unref();
  adb(["connect", serial]);
  await until(() => new RegExp(`^${serial.replace(/\./g, "\\.")}\\s+device`, "m").test(adb(["devices"])), 30);
  return {
    port,
    serial,
    home,
    adb,
    server,
    // The phone's own answer to a shell command.
    shell: (command) => adb(["-s", serial, "shell", command]),
  };
}

// The phone's own view of its screen, from its UI Automator dump: resource
// id → attributes.
export function screenNodes(phone) {
  const xml = phone.shell("uiautomator dump /dev/tty");
  const nodes = {};
  for (const match of xml.matchAll(/<node ([^>]*?)\/?>/g)) {
    const attributes = {};
    for (const [, key, value] of match[1].matchAll(/([\w-]+)="([^"]*)"/g)) attributes[key] = value;
    if (attributes["resource-id"]) nodes[attributes["resource-id"]] = attributes;
  }
  return nodes;
}

// The mirroring server's file is not shipped: the phone takes a
// placeholder, named by the setting the server's own file is looked up by.
// Points the tool server (started after this) at it and at the phone's adb.
export function useThePhoneWithAPlaceholderServer(phone) {
  const config = mkdtempSync(join(tmpdir(), "tolvane-config-"));
  folders.push(config);
  const placeholder = join(config, "scrcpy-server");
  writeFileSync(placeholder, Buffer.from("PK\x03\x04placeholder", "latin1"));
  mkdirSync(join(config, "Tolvane"));
  writeFileSync(join(config, "Tolvane", "defaults.json"), JSON.stringify({ scrcpyServerPath: placeholder }));
  process.env.XDG_CONFIG_HOME = config;
  process.env.ANDROID_ADB_SERVER_PORT = String(phone.port);
}

// Waits until the tool server lists the phone as `device`, launches the
// test app on it and waits until the phone has it in front and the agent's
// listing shows `shown`.
export const TEST_APP = "com.vantorel.tolvane.testapp";
export async function openTestApp(session, phone, device, shown) {
  await session.until(async () => (await session.text("list_devices")).includes(device), 60);
  await session.text("launch_app", { device, bundle_id: TEST_APP, then: "none" });
  await until(() => phone.shell("dumpsys activity activities").includes(TEST_APP), 30);
  await session.until(async () => (await session.text("list_elements", { device })).includes(shown), 30);
}
