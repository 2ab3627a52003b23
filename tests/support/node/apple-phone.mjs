// The virtual iPhone (tolvane-appledevice) as a child of a node test, in a
// home of its own, serving its own usbmuxd socket; its control channel
// (control.sock in that home) answers one line a command. It can be ended
// (unplugged) and started again on the same socket and home (plugged back).
//
//   const phone = await startVirtualIPhone(devicePath, { name: "Lab iPhone" });
//   env.USBMUXD_SOCKET_ADDRESS = phone.socket;
//   await phone.control("trust");     // "ok pending"
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

const running = new Set();
process.on("exit", () => {
  for (const child of running) child.kill("SIGKILL");
});

export async function startVirtualIPhone(devicePath, { name = "", trusted = false } = {}) {
  const folder = mkdtempSync(join(tmpdir(), "tolvane-iphone-"));
  const home = join(folder, "iphone");
  const socket = join(folder, "usbmuxd.sock");
  const phone = {
    folder,
    home,
    socket,
    child: null,
    // One control command and the device's answer line.
    control: (command) =>
      new Promise((resolve, reject) => {
        const link = connect(join(home, "control.sock"));
        let answer = "";
        link.once("error", reject);
        link.on("data", (chunk) => {
          answer += chunk.toString("utf8");
          const end = answer.indexOf("\n");
          if (end >= 0) {
            link.destroy();
            resolve(answer.slice(0, end));
          }
        });
        link.once("close", () => resolve(answer));
        link.write(command + "\n");
      }),
    // A control command whose answer must be "ok …": what follows the "ok ".
    ask: async (command) => {
      const answer = await phone.control(command);
      if (!answer.startsWith("ok")) throw new Error(`${command}: ${answer}`);
      return answer.slice(3);
    },
    // The device's own JSON answer to a command ("screen", "location", …).
    json: async (command) => JSON.parse(await phone.ask(command)),
    // Starts the device (again): the same socket and home.
    start: async () => {
      const args = ["--usbmuxd", socket, "--home", home];
      if (name) args.push("--name", name);
      if (trusted) args.push("--trust");
      const child = spawn(devicePath, args, { stdio: ["ignore", "pipe", "inherit"] });
      running.add(child);
      child.once("exit", () => running.delete(child));
      await new Promise((resolve, reject) => {
        const lines = createInterface({ input: child.stdout });
        lines.on("line", (line) => {
          if (line.trim() === `ready ${socket}`) resolve();
        });
        child.once("exit", () => reject(new Error("the virtual iPhone ended before it was ready")));
      });
      phone.child = child;
    },
    // Ends the device as when its cable is pulled: its usbmuxd goes with it.
    end: async () => {
      const child = phone.child;
      phone.child = null;
      if (!child || child.exitCode !== null || child.signalCode !== null) return;
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
    },
    // Ends the device and removes its home.
    remove: async () => {
      await phone.end();
      rmSync(folder, { recursive: true, force: true });
    },
  };
  await phone.start();
  const identity = readFileSync(join(home, "device.plist"), "utf8");
  phone.udid = identity.match(/<key>UniqueDeviceID<\/key>\s*<string>([^<]+)<\/string>/)?.[1];
  if (!phone.udid) throw new Error("the virtual iPhone's home names no UDID");
  return phone;
}
