// Loaded before a scenario (node --import): whatever the scenario starts —
// the headless app, virtual devices, adb, and the daemons those leave
// behind — ends with this node process however it ends, a runner's SIGKILL
// included. The process marks its environment, which its children inherit,
// and the lifeline warden (tests/support/programs/lifeline-warden.cpp), named
// by this module's `warden` query, kills whatever carries the mark once node
// has gone.
import { spawnSync } from 'node:child_process';
import fs, { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { syncBuiltinESMExports } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const warden = new URL(import.meta.url).searchParams.get('warden');
if (!warden) throw new Error('lifeline.mjs: no warden named (lifeline.mjs?warden=<path>)');
const token = `${process.pid}.${Date.now()}.${process.hrtime.bigint()}`;
process.env.TOLVANE_TEST_LIFELINE = token;

// The environment every test keeps to, as the test programs do: none of
// this computer's processes, fonts, device services or the user's files
// (tests/support/lifeline/test-environment says which and why). {own} is a
// folder of this process's own, {adb} a port of its own that turns every
// client away, {source} the source tree.
const turnAway = createServer((connection) => connection.destroy());
await new Promise((resolve, reject) => {
  turnAway.once('error', reject);
  turnAway.listen(0, '127.0.0.1', resolve);
});
turnAway.unref();
const own = mkdtempSync(join(tmpdir(), 'tolvane-scenario-'));
for (const folder of ['run', 'avd', 'home', 'config', 'data', 'state', 'cache'])
  mkdirSync(join(own, folder), { mode: 0o700 });
const source = fileURLToPath(new URL('../../..', import.meta.url)).replace(/\/+$/, '');
const places = { '{own}': own, '{adb}': String(turnAway.address().port), '{source}': source };
const settings = readFileSync(fileURLToPath(new URL('../lifeline/test-environment', import.meta.url)), 'utf8');
for (const line of settings.split('\n')) {
  if (line === '' || line.startsWith('#')) continue;
  const equals = line.indexOf('=');
  if (equals < 0) {
    delete process.env[line];
    continue;
  }
  let value = line.slice(equals + 1);
  for (const [place, text] of Object.entries(places)) value = value.split(place).join(text);
  process.env[line.slice(0, equals)] = value;
}

// Every temporary folder the scenario makes is listed in the file
// TOLVANE_TEST_FOLDERS names as it is made, so that one it leaves (the
// scenario killed, a device still writing into it as it went) goes with the
// scenario's own folder: the scenarios' imports of node:fs see this one.
const makeFolder = fs.mkdtempSync;
fs.mkdtempSync = (...args) => {
  const folder = makeFolder(...args);
  fs.appendFileSync(process.env.TOLVANE_TEST_FOLDERS, `${folder}\n`, { mode: 0o600 });
  return folder;
};
syncBuiltinESMExports();

// The warden also removes the folder of this process's own and the
// temporary folders it lists.
const started = spawnSync(warden, [token, own], { stdio: ['ignore', 'ignore', 'inherit'] });
if (started.error || started.status !== 0)
  throw new Error(`lifeline.mjs: ${warden} did not start watching this process (${started.error ?? started.status})`);
