// The test side of TestLifelineTests.cpp as a node scenario: starts the tree
// it is told to (an adb server through `adb start-server`, a simulator
// booted by the stand-in xcrun, a plain child), lists the child and waits to
// be killed. It also leaves a folder in its home that it took every
// permission from, with a file in it, which its warden must still remove.
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const locked = join(process.env.HOME, 'locked');
mkdirSync(locked);
writeFileSync(join(locked, 'kept'), '');
chmodSync(locked, 0);

const run = (program, args) => {
  const done = spawnSync(program, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  if (done.status !== 0) throw new Error(`${program} ${args.join(' ')}: ${done.error ?? done.status}`);
};
run('/usr/bin/adb', ['-P', process.env.TOLVANE_LIFELINE_PORT, 'start-server']);
process.env.TOLVANE_SIM_HOME = process.env.TOLVANE_LIFELINE_SIM_HOME;
run(process.env.TOLVANE_LIFELINE_XCRUN, ['simctl', 'boot', process.env.TOLVANE_LIFELINE_UDID]);
const child = spawn('/bin/sleep', ['3600'], { stdio: 'ignore' });
const tree = process.env.TOLVANE_LIFELINE_TREE_FILE;
writeFileSync(`${tree}.new`, `${child.pid}\n`);
renameSync(`${tree}.new`, tree);
setInterval(() => {}, 1 << 30);
