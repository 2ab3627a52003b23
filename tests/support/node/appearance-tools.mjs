// set_appearance, set_accessibility, set_volume and set_status_bar on a
// booted virtual iPhone through the tool server: dark mode makes the app's
// screen dark in the saved screenshot, the volume and the accessibility
// settings are what the device reports afterwards, and the status bar
// override shows in the picture until it is cleared.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { decodePNG } from "./png.mjs";
import { withSimSession } from "./sim-session.mjs";

// Mean of R, G and B over rows [top, bottom) of the picture, 0 to 255.
function brightness(picture, top = 0, bottom = picture.height) {
  let sum = 0, count = 0;
  for (let y = top; y < bottom; y += 4) {
    const row = picture.rows[y];
    for (let x = 0; x < picture.width; x += 4) {
      const at = x * picture.channels;
      sum += row[at] + row[at + 1] + row[at + 2];
      count += 3;
    }
  }
  return sum / count;
}

// The status bar's rows (the top 54 points) as one text, to compare pictures.
// The right half of the status bar (signal and battery): the clock on the
// left changes with the minute, which a staged bar must not be mistaken for.
function statusBarOf(picture) {
  const scale = picture.width / 402;
  return picture.rows
    .slice(0, Math.floor(54 * scale))
    .map((row) => row.subarray(row.length / 2).toString("base64"))
    .join("");
}

const folder = mkdtempSync(join(tmpdir(), "tolvane-appearance-tools-"));
process.on("exit", () => rmSync(folder, { recursive: true, force: true }));
let shots = 0;

async function screen(session) {
  const path = join(folder, `shot-${++shots}.png`);
  const saved = await session.text("save_screenshot", { path, lossless: true });
  assert.match(saved, /^Saved Test Phone's screen \(\d+x\d+ pixels, PNG, /);
  return decodePNG(readFileSync(path));
}

await withSimSession(process.argv[2], async (session) => {
  session.xcrun(["simctl", "launch", session.phone, "com.vantorel.tolvane.testapp"]);
  await session.until(async () => (await session.text("get_foreground_app")).includes("com.vantorel.tolvane.testapp"));
  const light = await screen(session);
  assert.ok(brightness(light) > 160, `light mode is light: ${brightness(light)}`);

  // Dark mode: the device reports it and draws the app dark.
  assert.equal(await session.text("set_appearance", { style: "dark" }), "Test Phone is in dark mode.");
  const dark = await session.until(async () => {
    const picture = await screen(session);
    return brightness(picture) < 100 ? picture : null;
  });
  assert.ok(brightness(dark) < brightness(light) - 100);
  assert.match(await session.text("get_device_info", { include_settings: true }), /\nsettings: dark mode, text size large, /);
  assert.equal(await session.text("set_appearance", { style: "light" }), "Test Phone is in light mode.");
  await session.until(async () => brightness(await screen(session)) > 160);

  // Accessibility settings, answered with what the device reports now.
  assert.equal(
    await session.text("set_accessibility", { text_size: "extra_large", reduce_motion: true, color_filter: "grayscale" }),
    "Updated Test Phone's settings. Now: light mode, text size extra_large, reduce motion on, increase contrast off, " +
      "reduce transparency off, button shapes off, color filter grayscale, Liquid Glass opacity 0, VoiceOver off.",
  );
  assert.equal(
    await session.failure("set_accessibility"),
    "Error: Give at least one setting: text_size, reduce_motion, increase_contrast, reduce_transparency, button_shapes, " +
      "color_filter, liquid_glass_opacity or voice_over",
  );

  // The volume, as the simulator's setting keeps it.
  assert.equal(await session.text("set_volume", { level: 37 }), "Set Test Phone's volume to 37% (the simulator's volume setting).");
  const audio = JSON.parse(session.xcrun(["devicectl", "device", "info", "audio", "--device", session.phone, "--json-output", "-", "--quiet"]));
  assert.equal(audio.result.volume, 37);

  // The staged status bar shows in the picture until it is cleared.
  const own = statusBarOf(await screen(session));
  assert.equal(
    await session.text("set_status_bar", { time: "3:07", battery_level: 7 }),
    "Test Phone's status bar shows 3:07, battery 7% draining, Wi-Fi 3 bars, cellular 4 bars (until clear=true).",
  );
  const staged = await session.until(async () => {
    const bar = statusBarOf(await screen(session));
    return bar !== own ? bar : null;
  });
  assert.equal(await session.text("set_status_bar", { clear: true }), "Test Phone shows its real status bar again.");
  await session.until(async () => statusBarOf(await screen(session)) === own);
  assert.notEqual(staged, own);
});
