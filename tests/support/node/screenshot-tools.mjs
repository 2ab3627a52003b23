// take_screenshot, save_screenshot and a short recording of a booted virtual
// iPhone through the tool server: the image is the screen in points, the
// saved file is the screen's pixels, and the movie is an MP4 with a video
// track as long as the recording ran.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { recordingBegun } from "./app-home.mjs";
import { withSimSession } from "./sim-session.mjs";

// Width and height of a JPEG from its first start-of-frame marker.
function jpegSize(bytes) {
  assert.equal(bytes.readUInt16BE(0), 0xffd8, "not a JPEG");
  for (let at = 2; at + 9 < bytes.length; ) {
    const marker = bytes.readUInt16BE(at);
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xffc0 && marker <= 0xffc3) return [bytes.readUInt16BE(at + 7), bytes.readUInt16BE(at + 5)];
    at += 2 + length;
  }
  throw new Error("no frame header in the JPEG");
}

// The boxes at the top of an MP4, and its length in seconds from mvhd.
function mp4Summary(bytes) {
  const boxes = [];
  let seconds = 0;
  for (let at = 0; at + 8 <= bytes.length; ) {
    const size = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    boxes.push(type);
    if (type === "moov") {
      const mvhd = bytes.indexOf("mvhd", at, "latin1");
      const version = bytes[mvhd + 4];
      const scale = bytes.readUInt32BE(mvhd + (version === 1 ? 24 : 16));
      const duration = version === 1 ? Number(bytes.readBigUInt64BE(mvhd + 28)) : bytes.readUInt32BE(mvhd + 20);
      seconds = duration / scale;
    }
    if (size < 8) break;
    at += size;
  }
  return { boxes, seconds, video: bytes.includes("vide", 0, "latin1"), h264: bytes.includes("avc1", 0, "latin1") };
}

const media = mkdtempSync(join(tmpdir(), "tolvane-screenshot-tools-"));
process.env.XDG_PICTURES_DIR = join(media, "Pictures");
process.env.XDG_VIDEOS_DIR = join(media, "Videos");
// The session ends the process when the scenario is done.
process.on("exit", () => rmSync(media, { recursive: true, force: true }));

await withSimSession(process.argv[2], async (session) => {
  const shot = await session.until(async () => {
    const answer = await session.callTool("take_screenshot");
    return answer.isError ? null : answer;
  });
  const [image, size] = shot.content;
  assert.equal(image.type, "image");
  assert.equal(image.mimeType, "image/jpeg");
  const points = size.text.match(/^Test Phone: (\d+)x(\d+) points$/);
  assert.ok(points, size.text);
  assert.deepEqual(jpegSize(Buffer.from(image.data, "base64")), [Number(points[1]), Number(points[2])]);

  // Saved at full size into the Pictures folder's Tolvane folder.
  const saved = await session.text("save_screenshot");
  const file = saved.match(/^Saved Test Phone's screen \((\d+)x(\d+) pixels, PNG, [^)]+\) to (.+)$/);
  assert.ok(file, saved);
  assert.ok(file[3].startsWith(join(media, "Pictures", "Tolvane", "Test Phone ")), file[3]);
  const png = readFileSync(file[3]);
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [Number(file[1]), Number(file[2])]);
  assert.ok(Number(file[1]) > Number(points[1]), "the file has the screen's pixels, not its points");

  // An existing file stays without overwrite=true.
  assert.match(await session.failure("save_screenshot", { path: file[3] }), / exists already\. Give another path, or overwrite=true to replace it\.$/);
  assert.equal(readFileSync(file[3]).compare(png), 0);

  // A recording of 1.5 s while the screen changes. The movie starts with the
  // first picture that reaches the recorder, which begins its file, so the
  // 1.5 s count from then: on a loaded machine the picture may come late.
  const started = await session.text("start_recording");
  assert.match(started, /^Recording Test Phone to .+\.mp4\. Call stop_recording to save it\.$/);
  const recorded = started.match(/^Recording Test Phone to (.+)\. Call stop_recording to save it\.$/)[1];
  await session.until(() => recordingBegun(recorded));
  assert.ok(!existsSync(recorded), "nothing under the movie's name while it is written");
  session.xcrun(["simctl", "launch", session.phone, "com.vantorel.tolvane.testapp"]);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const stopped = await session.text("stop_recording");
  const movie = stopped.match(/^Saved Test Phone's recording \((\d+\.\d) s, [^)]+\): (.+)$/);
  assert.ok(movie, stopped);
  assert.ok(movie[2].startsWith(join(media, "Videos", "Tolvane")), movie[2]);
  const summary = mp4Summary(readFileSync(movie[2]));
  assert.ok(summary.boxes.includes("ftyp") && summary.boxes.includes("moov") && summary.boxes.includes("mdat"), summary.boxes.join(" "));
  assert.ok(summary.video && summary.h264, "no H.264 video track");
  assert.ok(summary.seconds >= 1.4, `only ${summary.seconds} s`);
  assert.ok(statSync(movie[2]).size > 0);
  assert.match(await session.failure("stop_recording"), /^Error: Test Phone isn't recording\. Call start_recording first\.$/);
});
