// Loaded before a scenario (node --import): whatever the scenario starts —
// the headless app, virtual devices, adb, and the daemons those leave
// behind — ends with this node process however it ends, a runner's SIGKILL
// included. The process marks its environment, which its children inherit,
// and the lifeline warden (tests/support/programs/lifeline-warden.cpp), named
// by this module's `warden` query, kills whatever carries the mark once node
// has gone.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const warden = new URL(import.meta.url).searchParams.get('warden');
if (!warden) throw new Error('lifeline.mjs: no warden named (lifeline.mjs?warden=<path>)');
const token = `${process.pid}.${Date.now()}.${process.hrtime.bigint()}`;
process.env.TOLVANE_TEST_LIFELINE = token;
// What the programs it starts look up of this computer's processes and
// listening sockets is kept to those of the mark: a user's emulator on a
// console port a scenario names stays unseen.
process.env.TOLVANE_PROCESS_SCOPE = 'TOLVANE_TEST_LIFELINE';
const started = spawnSync(warden, [token], { stdio: ['ignore', 'ignore', 'inherit'] });
if (started.error || started.status !== 0)
  throw new Error(`lifeline.mjs: ${warden} did not start watching this process (${started.error ?? started.status})`);

// Nor this computer's fonts: the programs a scenario starts draw and read
// their screens with only the fonts scripts/setup installs, as every test
// program's do.
process.env.FONTCONFIG_FILE = fileURLToPath(new URL('../fonts/fonts.conf', import.meta.url));
delete process.env.FONTCONFIG_PATH;
delete process.env.FONTCONFIG_SYSROOT;

// Nor this computer's device services, as for every test program: adb's
// server at a port of this process's own that turns every client away (a
// user's server on 5037 lists the user's phones and emulators, and one a
// program started where it found none would outlive the scenario), no
// usbmuxd, no emulators looked for on the ports where this computer's
// listen, and a runtime folder and AVD home of the scenario's own, where
// the emulators' discovery files and locks would lead to the user's. A
// scenario that gives its programs a service of its own names it after this.
const turnAway = createServer((connection) => connection.destroy());
await new Promise((resolve, reject) => {
  turnAway.once('error', reject);
  turnAway.listen(0, '127.0.0.1', resolve);
});
turnAway.unref();
const own = mkdtempSync(join(tmpdir(), 'tolvane-scenario-'));
mkdirSync(join(own, 'run'), { mode: 0o700 });
mkdirSync(join(own, 'avd'));
process.on('exit', () => rmSync(own, { recursive: true, force: true }));
for (const key of ['ANDROID_ADB_SERVER_ADDRESS', 'ADB_SERVER_SOCKET']) delete process.env[key];
Object.assign(process.env, {
  ANDROID_ADB_SERVER_PORT: String(turnAway.address().port),
  ADB_EMU: '0',
  USBMUXD_SOCKET_ADDRESS: join(own, 'no-usbmuxd'),
  XDG_RUNTIME_DIR: join(own, 'run'),
  ANDROID_AVD_HOME: join(own, 'avd'),
});
