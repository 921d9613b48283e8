// A stand-in flow for ports-guard-check.mjs, run inside ports-taken.mjs as
// the real flows are. TOLV_GUARD_STUB says what it does:
//   reach  a program of the flow (as the launcher would) connects to the
//          demo's ports 8787 and 35120, then the flow ends;
//   wait   prints "ready" and ends when its input does.
import { spawn } from 'node:child_process';

const mode = process.env.TOLV_GUARD_STUB;
if (mode === 'reach') {
  const child = spawn(process.execPath, ['-e', `
    const { connect } = require('node:net');
    const one = (port) => new Promise((ok, fail) => {
      const c = connect(port, '127.0.0.1', () => { c.destroy(); ok(); });
      c.on('error', fail);
    });
    one(8787).then(() => one(35120));`], { stdio: 'inherit' });
  const code = await new Promise((ok) => child.on('exit', ok));
  console.log(`# the flow's program connected and ended (${code})`);
  process.exit(code);
} else if (mode === 'wait') {
  console.log('ready');
  for await (const _ of process.stdin);
  process.exit(0);
} else {
  throw new Error(`TOLV_GUARD_STUB: unknown mode "${mode}"`);
}
