// Loaded before a scenario (node --import): whatever the scenario starts —
// the headless app, virtual devices, adb, and the daemons those leave
// behind — ends with this node process however it ends, a runner's SIGKILL
// included. The process marks its environment, which its children inherit,
// and the lifeline warden (tests/support/programs/lifeline-warden.cpp), named
// by this module's `warden` query, kills whatever carries the mark once node
// has gone.
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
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
for (const folder of ['run', 'avd', 'home', 'config', 'data', 'state', 'cache', 'tmp'])
  mkdirSync(join(own, folder), { mode: 0o700 });
process.on('exit', () => rmSync(own, { recursive: true, force: true }));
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

// The warden also removes the folder of this process's own, which holds
// every temporary folder of the scenario and its programs.
const started = spawnSync(warden, [token, own], { stdio: ['ignore', 'ignore', 'inherit'] });
if (started.error || started.status !== 0)
  throw new Error(`lifeline.mjs: ${warden} did not start watching this process (${started.error ?? started.status})`);
