// list_devices through the official MCP client lists a virtual Android phone
// beside the simulators: Debian's adb server on a private port (its process
// ended by its id), a virtual phone it connects to over TCP, and
// `mcp-test-server --sim-home` pointed at that server by
// ANDROID_ADB_SERVER_PORT.
import assert from "node:assert/strict";
import { startVirtualPhone } from "./android-phone.mjs";
import { withSimSession } from "./sim-session.mjs";

const serverPath = process.argv[2];
const phone = await startVirtualPhone(serverPath);

process.env.ANDROID_ADB_SERVER_PORT = String(phone.port);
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
