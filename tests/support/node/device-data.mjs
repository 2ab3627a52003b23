// The device data tools on a booted virtual iPhone, with the server asking
// before risky calls: the test app crashes and its report is listed and
// read; its data container is downloaded once the user allows it, and its
// Documents listed; a file goes up into the container once allowed, and a
// denied download writes nothing; and the device log, captured around a
// launch and read for a few seconds around a tap, shows the app's and the
// touch's lines.
import assert from "node:assert/strict";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { withSimSession } from "./sim-session.mjs";

const APP = "com.vantorel.tolvane.testapp";

await withSimSession(
  process.argv[2],
  async (session) => {
    const phone = session.phone;

    // A crash and its report.
    assert.match(await session.text("list_crashes"), /^No crash reports on Test Phone \(0 reports in all\)\.$/);
    session.xcrun(["simctl", "launch", phone, APP, "-TolvaneCrash"]);
    const listing = await session.until(async () => {
      const text = await session.text("list_crashes", { process: "tolvane.testapp" });
      return text.startsWith("1 crash reports") ? text : undefined;
    });
    const line = listing.split("\n")[1];
    assert.match(line, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d {2}TolvaneTest {2}crash {2}\d+(\.\d)? (bytes|KB) {2}\/.*\/DiagnosticReports\/TolvaneTest-[-\d]+\.ips$/);
    const reportPath = line.split("  ").at(-1);
    const crash = await session.text("get_crash", { process: "TolvaneTest" });
    assert.ok(crash.startsWith(`TolvaneTest 1.0 (1) \u2014 ${APP}\n`), crash);
    assert.match(crash, /\nException: EXC_CRASH \(SIGABRT\) codes 0x0000000000000000, 0x0000000000000000\n/);
    assert.match(crash, /\nTermination: SIGNAL, code 6, Abort trap: 6\n/);
    assert.match(crash, /\nCrashed thread 0 \(queue com\.apple\.main-thread\):\n {2}0 {3}libsystem_kernel\.dylib {2}__pthread_kill \+ 10\n/);
    assert.ok(crash.endsWith(`\n\nFull report: ${reportPath}`), crash);
    assert.equal(await session.text("get_crash", { path: reportPath.split("/").at(-1) }), crash);
    assert.deepEqual(await session.refusal("get_crash", { path: "Nothing.ips" }), {
      text: "Error: No report at Nothing.ips on Test Phone. Call list_crashes for the current list.",
      code: "notFound",
    });
    assert.equal((await session.refusal("get_crash", { process: "Nothing" })).code, "notFound");

    // The app's container, downloaded whole and listed.
    const data = session.xcrun(["simctl", "get_app_container", phone, APP, "data"]);
    writeFileSync(join(data, "Documents", "notes.txt"), "hello");
    const destination = join(session.home, "downloads");
    const download = session.text("download_app_container", { bundle_id: APP, destination });
    const asked = await session.nextApproval();
    assert.equal(asked.tool, "download_app_container");
    assert.ok(!existsSync(destination), "nothing is written while the request waits");
    session.answerApproval("allow");
    const downloaded = await download;
    const [head, packagePath, holds] = downloaded.split("\n");
    assert.equal(head, `Downloaded ${APP}'s container from Test Phone: 1 files, 5 bytes.`);
    assert.ok(packagePath.startsWith(join(destination, `${APP} `)) && packagePath.endsWith(".xcappdata"), packagePath);
    assert.equal(holds, "AppData/ holds Documents, Library, tmp.");
    assert.equal(readFileSync(join(packagePath, "AppData", "Documents", "notes.txt"), "utf8"), "hello");
    assert.match(readFileSync(join(packagePath, "AppDataInfo.plist"), "utf8"), /<string>Test Phone<\/string>/);
    assert.match(
      await session.text("app_files", { action: "list", bundle_id: APP, path: "/Documents" }),
      /^com\.vantorel\.tolvane\.testapp's Documents on Test Phone, 1 items:\nnotes\.txt {2}5 bytes {2}\d{4}-/,
    );
    assert.equal(
      await session.failure("app_files", { action: "list", bundle_id: APP, path: "Documents/../../x" }),
      `Error: "Documents/../../x" leaves the app's container: give a path inside it, such as Documents/log.txt`,
    );

    // A file goes up into the container once allowed; a denied download
    // writes nothing on this computer.
    const source = join(session.home, "fixture.json");
    writeFileSync(source, "{}");
    const upload = session.text("app_files", { action: "upload", bundle_id: APP, source, path: "Documents/" });
    const uploadAsked = await session.nextApproval();
    assert.equal(uploadAsked.tool, "upload_app_file");
    assert.equal(uploadAsked.summary, `bundle_id=${APP} source=${source} path=Documents/fixture.json`);
    assert.ok(!existsSync(join(data, "Documents", "fixture.json")));
    session.answerApproval("allow");
    assert.equal(await upload, `Put fixture.json (2 bytes) in ${APP}'s container on Test Phone at Documents/fixture.json.`);
    assert.equal(readFileSync(join(data, "Documents", "fixture.json"), "utf8"), "{}");
    const copy = join(session.home, "copies", "notes.txt");
    const denied = session.failure("app_files", { action: "download", bundle_id: APP, path: "Documents/notes.txt", destination: copy });
    assert.equal((await session.nextApproval()).tool, "download_app_file");
    session.answerApproval("deny");
    assert.equal(await denied, "Error: The user declined download_app_file. Don't retry; ask the user how to proceed.");
    assert.ok(!existsSync(join(session.home, "copies")));

    // The log around a launch, captured, and around a tap, read for seconds.
    assert.equal(
      await session.text("get_device_log", { capture: "start", process: APP }),
      `Capturing Test Phone's log until capture=stop (an hour at most). The stop answers with ${APP}'s lines: ` +
        'process, contains or max_lines given to the stop replace these (process="" or contains="" drops one).',
    );
    session.xcrun(["simctl", "launch", phone, APP]);
    const stopped = await session.text("get_device_log", { capture: "stop" });
    assert.match(stopped, new RegExp(`^Test Phone's log, \\d+\\.\\d s: \\d+ lines, 1 of Tolvane Test \\(${APP.replaceAll(".", "\\.")}\\):\\n`));
    assert.match(stopped, /\n\d\d:\d\d:\d\d\.\d{3} TolvaneTest\[\d+\] <Default>: Started$/);
    assert.equal(
      await session.failure("get_device_log", { capture: "stop" }),
      "Error: No log capture runs for Test Phone: call get_device_log capture=start first.",
    );
    // The read begins whenever the server gets to it, so taps go on until it
    // answers: some land inside its seconds whichever call runs first, and
    // it holds no touch from before it began.
    let reading = true;
    const pendingRead = session
      .text("get_device_log", { seconds: 2, process: "backboardd", contains: "touch down" })
      .finally(() => {
        reading = false;
      });
    let taps = 0;
    while (reading) {
      await session.text("tap", { x: 100, y: 200 });
      taps += 1;
    }
    const read = await pendingRead;
    const touches = read.match(/^Test Phone's log, 2\.\d s: \d+ lines, (\d+) of backboardd, lines with "touch down":\n/);
    assert.ok(touches, read);
    assert.ok(Number(touches[1]) >= 1 && Number(touches[1]) <= taps, `${touches[1]} touches read of ${taps} taps`);
    assert.match(read, /\n\d\d:\d\d:\d\d\.\d{3} backboardd\[\d+\] <Default>: Touch down at \(100, 200\)$/);
  },
  { approvals: true },
);
