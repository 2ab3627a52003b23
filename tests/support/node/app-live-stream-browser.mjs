// The live stream as a browser plays it: the headless app serves a virtual
// simulator's stream, and Chromium (headless, driven through playwright-core)
// opens the phone's page twice, once as it comes (native HLS where this
// Chromium has it) and once made to play through hls.js, as a browser
// without HLS of its own does:
//   1. each video plays at the size the phone's screen is encoded at, its
//      time and its decoded frames grow, and its pixels are the phone's
//      screen as take_screenshot shows it;
//   2. turned to landscape, the phone's stream goes on from a new encoder
//      behind a discontinuity, and both videos play on at the new size;
//   3. shut down, the phone's pages say they are waiting for it, and play
//      again once it runs again;
//   4. the hls.js page runs the player script it asks the CDN for, answered
//      here with the hls.js 1.7.4 file of its npm package, which the page's
//      integrity value must accept; no request leaves this machine.
//
//   node app-live-stream-browser.mjs <Tolvane> <pty-run>
//
// The browser is the `chromium` found on PATH, or the program that
// TOLVANE_CHROMIUM names.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { accessSync, constants, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { chromium } from "playwright-core";
import { endAppRun, startStreamingApp, texts, until } from "./app-home.mjs";

const [appPath, ptyRun] = process.argv.slice(2);
if (!appPath || !ptyRun) {
  console.error("usage: node app-live-stream-browser.mjs <Tolvane> <pty-run>");
  process.exit(2);
}

const TEST_APP = "com.vantorel.tolvane.testapp";
const HLS_TYPE = /^application\/(vnd\.apple\.mpegurl|x-mpegurl)/i;
// Every wait in a page: long enough for a loaded 2-core machine.
const WAIT = { timeout: 60000, polling: 200 };

function browserPath() {
  if (process.env.TOLVANE_CHROMIUM) return process.env.TOLVANE_CHROMIUM;
  for (const folder of (process.env.PATH ?? "").split(":").filter(Boolean)) {
    const candidate = join(folder, "chromium");
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  throw new Error("no chromium on PATH (scripts/setup installs it; TOLVANE_CHROMIUM names another browser)");
}

// The size the stream encodes a picture of width × height pixels at: the
// long side at most 1920 (never scaled up), the other side in proportion,
// rounded, and both made even downwards.
function encodedSize([width, height]) {
  const scale = Math.min(1, 1920 / Math.max(width, height));
  const even = (side) => Math.max(2, Math.round(side * scale) & ~1);
  return [even(width), even(height)];
}

// The phone's screen in pixels, as save_screenshot reports it.
async function screenPixels(run) {
  const saved = await run.text("save_screenshot", { path: join(run.folder, "shots"), lossless: true });
  const size = saved.match(/\((\d+)x(\d+) pixels/);
  assert.ok(size, saved);
  return [Number(size[1]), Number(size[2])];
}

const videoState = (page) =>
  page.evaluate(() => {
    const video = document.getElementById("screen");
    return {
      width: video.videoWidth,
      height: video.videoHeight,
      time: video.currentTime,
      frames: video.getVideoPlaybackQuality().totalVideoFrames,
      status: document.getElementById("status").textContent,
      source: video.currentSrc,
    };
  });

// Waits until `condition(argument)` holds in the page; a failure names the
// page, what it waited for and where its video stood.
async function waitIn(page, what, condition, argument) {
  try {
    await page.waitForFunction(condition, argument, WAIT);
  } catch (error) {
    throw new Error(`${page.label}: no ${what}: ${JSON.stringify(await videoState(page))} (${error.message})`);
  }
}

// Resolves once the page's video plays pictures of `size`: at that size,
// its time goes on by more than a second and more frames are decoded.
async function playsAt(page, [width, height]) {
  await waitIn(
    page,
    `video of ${width}x${height}`,
    ([width, height]) => {
      const video = document.getElementById("screen");
      return video.videoWidth === width && video.videoHeight === height && !video.paused;
    },
    [width, height],
  );
  const before = await videoState(page);
  await waitIn(
    page,
    "playing video",
    ({ time, frames }) => {
      const video = document.getElementById("screen");
      return video.currentTime > time + 1.2 && video.getVideoPlaybackQuality().totalVideoFrames > frames + 2;
    },
    before,
  );
  const after = await videoState(page);
  assert.deepEqual([after.width, after.height], [width, height], JSON.stringify(after));
  assert.equal(after.status, "", "a playing page says nothing");
}

// How far the page's current video picture is from a screenshot (a JPEG,
// base64): both drawn at the screenshot's size and averaged over square
// blocks a 24th of its shorter side wide. `worst` is the largest difference of
// a colour channel between the two in any block (0 to 255); `spread` the
// largest between the screenshot's first block and another, so that a match
// is one of a picture with something on it.
const pictureDistance = (page, jpeg) =>
  page.evaluate(async (jpeg) => {
    const shot = new Image();
    shot.src = `data:image/jpeg;base64,${jpeg}`;
    await shot.decode();
    const { width, height } = shot;
    const side = Math.ceil(Math.min(width, height) / 24);
    const blocksOf = (source) => {
      const canvas = document.createElement("canvas");
      canvas.width = width;
      canvas.height = height;
      const context = canvas.getContext("2d", { willReadFrequently: true });
      context.drawImage(source, 0, 0, width, height);
      const { data } = context.getImageData(0, 0, width, height);
      const blocks = [];
      for (let top = 0; top < height; top += side)
        for (let left = 0; left < width; left += side) {
          const sum = [0, 0, 0];
          let count = 0;
          for (let y = top; y < Math.min(top + side, height); y++)
            for (let x = left; x < Math.min(left + side, width); x++) {
              const at = (y * width + x) * 4;
              sum[0] += data[at];
              sum[1] += data[at + 1];
              sum[2] += data[at + 2];
              count++;
            }
          blocks.push(sum.map((total) => total / count));
        }
      return blocks;
    };
    const gap = (a, b) => Math.max(...a.map((value, channel) => Math.abs(value - b[channel])));
    const video = blocksOf(document.getElementById("screen"));
    const screen = blocksOf(shot);
    return {
      worst: Math.max(...screen.map((block, i) => gap(block, video[i]))),
      spread: Math.max(...screen.map((block) => gap(block, screen[0]))),
    };
  }, jpeg);

// Resolves once every page's video shows the phone's screen: the video runs
// a few seconds behind the phone, so each try takes a new screenshot.
async function showTheScreen(run, pages) {
  let last;
  try {
    await until(async () => {
      const answer = await run.call("take_screenshot");
      const jpeg = answer.content.find((piece) => piece.type === "image")?.data;
      assert.ok(!answer.isError && jpeg, texts(answer));
      last = await Promise.all(pages.map((page) => pictureDistance(page, jpeg)));
      // Compression and halved chroma move a block's average by about ten
      // levels; a picture converted with another matrix than the one the
      // browser reads it with is off by twice that in saturated colours.
      return last.every((distance) => distance.worst <= 16);
    });
  } catch (error) {
    throw new Error(`the videos don't show the phone's screen: ${JSON.stringify(last)} (${error.message})`);
  }
  for (const distance of last) assert.ok(distance.spread >= 100, `a screen with nothing on it: ${JSON.stringify(last)}`);
}

const hlsScriptFile = readFileSync(createRequire(import.meta.url).resolve("hls.js/dist/hls.min.js"));

let browser;
const run = await startStreamingApp(appPath, ptyRun, "tolvane-browser-");
try {
  const made = await run.text("start_simulator", { model: "iPhone 17", name: "Stream Phone" });
  const udid = (run.udid = made.match(/udid ([0-9A-F-]+)\) is running/)?.[1]);
  assert.ok(udid, made);
  browser = await chromium.launch({
    executablePath: browserPath(),
    headless: true,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      // No name resolves: nothing but this machine's address is reached.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
    ],
  });
  // Every request a page made to an address other than the stream server's,
  // and the player scripts answered from the npm package.
  const outside = [];
  let scriptsServed = 0;
  const openPage = async (label, { withoutNativeHLS }) => {
    const context = await browser.newContext();
    if (withoutNativeHLS)
      await context.addInitScript((pattern) => {
        const canPlayType = HTMLMediaElement.prototype.canPlayType;
        HTMLMediaElement.prototype.canPlayType = function (type) {
          return new RegExp(pattern, "i").test(type) ? "" : canPlayType.call(this, type);
        };
      }, HLS_TYPE.source);
    await context.route("**/hls.js@1.7.4/dist/hls.min.js", (route) => {
      scriptsServed++;
      return route.fulfill({
        status: 200,
        headers: { "Content-Type": "application/javascript; charset=utf-8", "Access-Control-Allow-Origin": "*" },
        body: hlsScriptFile,
      });
    });
    const page = await context.newPage();
    page.label = label;
    page.on("request", (request) => {
      if (new URL(request.url()).host !== new URL(run.streamOrigin).host) outside.push(request.url());
    });
    await page.goto(`${run.streamOrigin}/${run.token}/${udid}/`);
    return page;
  };
  const asItComes = await openPage("the page as it comes", { withoutNativeHLS: false });
  const throughHls = await openPage("the page through hls.js", { withoutNativeHLS: true });
  const pages = [asItComes, throughHls];
  const native = await asItComes.evaluate(
    () => document.createElement("video").canPlayType("application/vnd.apple.mpegurl") !== "",
  );

  // 1. Both play the phone's screen at its encoded size.
  const portrait = encodedSize(await screenPixels(run));
  await Promise.all(pages.map((page) => playsAt(page, portrait)));
  await showTheScreen(run, pages);

  // hls.js ran (the browser ran the script only if its digest matched), on
  // a media source of its own; a native player loaded no script.
  const integrity = await throughHls.evaluate(() => document.querySelector("script[integrity]")?.integrity);
  assert.equal(integrity, `sha384-${createHash("sha384").update(hlsScriptFile).digest("base64")}`);
  assert.ok(await throughHls.evaluate(() => typeof Hls === "function" && Hls.version === "1.7.4"), "hls.js runs");
  assert.match((await videoState(throughHls)).source, /^blob:/);
  assert.ok(scriptsServed >= 1);
  if (native) {
    assert.match((await videoState(asItComes)).source, /\/index\.m3u8$/, "played natively");
    assert.equal(await asItComes.evaluate(() => document.querySelector("script[src]")), null, "no script loaded");
    assert.equal(scriptsServed, 1);
  }

  // The test app in front (it turns with the phone; the Home Screen stays
  // upright): the videos follow.
  await run.text("launch_app", { bundle_id: TEST_APP });
  await until(async () => (await run.text("get_foreground_app")).startsWith("app: Tolvane Test"));
  await showTheScreen(run, pages);

  // 2. Landscape: a new encoder, its own initialisation segment and a
  // discontinuity in the playlist; both play on at the new size.
  assert.match(await run.text("rotate", { orientation: "landscape_left" }), /landscape_left/);
  await until(async () => {
    const playlist = await (await fetch(`${run.streamOrigin}/${run.token}/${udid}/index.m3u8`)).text();
    return /-init-1\.mp4"/.test(playlist) && /^#EXT-X-DISCONTINUITY(-SEQUENCE:1)?$/m.test(playlist);
  });
  const landscape = encodedSize(await screenPixels(run));
  assert.deepEqual(landscape, [portrait[1], portrait[0]]);
  await Promise.all(pages.map((page) => playsAt(page, landscape)));
  await showTheScreen(run, pages);

  // 3. The phone goes away: the pages wait for it, and play once it is back.
  await run.text("shut_down_simulator");
  await Promise.all(
    pages.map((page) =>
      waitIn(page, "waiting text", () => document.getElementById("status").textContent === "Waiting for the device\u2026"),
    ),
  );
  await run.text("start_simulator", { simulator: "Stream Phone" });
  const back = encodedSize(await screenPixels(run));
  await Promise.all(pages.map((page) => playsAt(page, back)));
  await showTheScreen(run, pages);

  // No request went anywhere but to the stream server, save the player
  // script's, answered here.
  assert.ok(outside.every((url) => url.endsWith("/hls.js@1.7.4/dist/hls.min.js")), JSON.stringify(outside));
} finally {
  await browser?.close();
  await endAppRun(run);
}
