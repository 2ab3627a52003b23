// Loaded before a scenario (node --import): whatever the scenario starts —
// the headless app, virtual devices, adb, and the daemons those leave
// behind — ends with this node process however it ends, a runner's SIGKILL
// included. The process marks its environment, which its children inherit,
// and the lifeline warden (tests/support/programs/lifeline-warden.cpp), named
// by this module's `warden` query, kills whatever carries the mark once node
// has gone.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const warden = new URL(import.meta.url).searchParams.get('warden');
if (!warden) throw new Error('lifeline.mjs: no warden named (lifeline.mjs?warden=<path>)');
const token = `${process.pid}.${Date.now()}.${process.hrtime.bigint()}`;
process.env.TOLVANE_TEST_LIFELINE = token;
const started = spawnSync(warden, [token], { stdio: ['ignore', 'ignore', 'inherit'] });
if (started.error || started.status !== 0)
  throw new Error(`lifeline.mjs: ${warden} did not start watching this process (${started.error ?? started.status})`);

// Nor this computer's fonts: the programs a scenario starts draw and read
// their screens with only the fonts scripts/setup installs, as every test
// program's do.
process.env.FONTCONFIG_FILE = fileURLToPath(new URL('../fonts/fonts.conf', import.meta.url));
delete process.env.FONTCONFIG_PATH;
delete process.env.FONTCONFIG_SYSROOT;
