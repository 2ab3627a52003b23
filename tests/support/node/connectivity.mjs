// set_connectivity on the booted virtual iPhone: a simulator has no radios
// of its own, so the tool refuses it with nothing sent, and a call that asks
// nothing is refused first; the phone's own Settings switches stay as they
// were.
import assert from "node:assert/strict";
import { withSimSession } from "./sim-session.mjs";

await withSimSession(process.argv[2], async (session) => {
  assert.equal(
    await session.failure("set_connectivity", {}),
    "Error: Nothing was sent: Give wifi or bluetooth (true: on, false: off)",
  );
  const refused = await session.callTool("set_connectivity", { device: "Test Phone", wifi: false, bluetooth: false });
  assert.equal(refused.isError, true);
  assert.equal(
    refused.content[0].text,
    "Error: Nothing was sent: Test Phone is a simulator: it uses this computer's network and has no Wi-Fi or Bluetooth " +
      "switch.",
  );

  // Its Settings page still reads on.
  session.xcrun(["simctl", "openurl", session.phone, "prefs:root=WIFI"]);
  await session.until(async () => {
    const listing = await session.text("list_elements", {});
    return /Switch "Wi-Fi" on id=wifiSwitch /.test(listing) ? listing : undefined;
  });
});
