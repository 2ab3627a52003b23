// The headless app reaches a virtual iPhone through usbmuxd's socket named
// each way USBMUXD_SOCKET_ADDRESS may name it: its path, "UNIX:" and its
// path (libimobiledevice's form), and an IP address and port (a relay on
// loopback to the same socket). Each way the phone is listed ready and the
// tools act on it: a screenshot, the home button (the phone's own screen
// says so) and its app list.
//
//   node app-iphone-addresses.mjs <Tolvane> <pty-run> <tolvane-appledevice>
import assert from "node:assert/strict";
import { connect, createServer } from "node:net";
import { appHome, endAppRun, startHeadlessApp, texts, until } from "./app-home.mjs";
import { startVirtualIPhone } from "./apple-phone.mjs";

const [appPath, ptyRun, devicePath] = process.argv.slice(2);
const device = "Lab iPhone";
const phone = await startVirtualIPhone(devicePath, { name: device, trusted: true });

// usbmuxd on a loopback port: every connection carried to the socket.
const relay = createServer((incoming) => {
  const outgoing = connect(phone.socket);
  for (const [from, to] of [[incoming, outgoing], [outgoing, incoming]]) {
    from.pipe(to);
    from.once("error", () => to.destroy());
    from.once("close", () => to.destroy());
  }
});
await new Promise((resolve, reject) => {
  relay.once("error", reject);
  relay.listen(0, "127.0.0.1", resolve);
});
relay.unref();

for (const address of [phone.socket, `UNIX:${phone.socket}`, `127.0.0.1:${relay.address().port}`]) {
  const { folder, env } = appHome(appPath, "tolvane-app-iphone-address-");
  env.USBMUXD_SOCKET_ADDRESS = address;
  const run = { folder, env, ports: [] };
  try {
    await startHeadlessApp(run, appPath, ptyRun);
    const line = await until(async () => {
      const found = (await run.text("list_devices")).split("\n").find((each) => each.includes(phone.udid));
      return found?.endsWith(", ready") ? found : null;
    }, 90);
    assert.match(line, new RegExp(`^\\*? ?${device} — `), address);

    const shot = await run.call("take_screenshot", { device });
    assert.ok(!shot.isError, `${address}: ${texts(shot)}`);
    assert.ok(shot.content.some((piece) => piece.type === "image"), address);
    await run.text("press_button", { device, button: "home" });
    await until(async () => (await phone.json("screen")).screen === "home", 30);
    assert.match(await run.text("list_apps", { device }), /^Settings — com\.apple\.Preferences/m, address);
  } finally {
    await endAppRun(run);
  }
}
await phone.remove();
