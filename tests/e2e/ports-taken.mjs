// Runs a flow while this process holds the demo run's own ports,
// 127.0.0.1:8787 and 127.0.0.1:35120, as an open demo or any program's
// outgoing connection can. The flow's sample service takes free ports and
// the launcher is told where: the flow passes, and nothing of it comes here.
//
// The flows run in a network namespace of their own (run-isolated.sh): what
// connects here is the flow's own doing, never another program of the
// machine, and other flows hold these ports in their own namespaces.
//
// Usage: node ports-taken.mjs FLOW.mjs LAUNCHER SERVICE SEEDER ARTIFACTS
import { createServer } from 'node:net';
import { resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const DEMO_PORTS = [8787, 35120];
const reached = [];

for (const port of DEMO_PORTS) {
  const server = createServer((c) => {
    reached.push(port);
    c.destroy();
  });
  try {
    await new Promise((ok, fail) => {
      server.once('error', fail);
      server.listen(port, '127.0.0.1', ok);
    });
    console.log(`# holding 127.0.0.1:${port}`);
  } catch (e) {
    // Taken already (a flow run by hand, outside its own namespace): the
    // flow meets the same condition, unwatched.
    if (e.code !== 'EADDRINUSE') throw e;
    console.log(`# 127.0.0.1:${port} is held by another program`);
  }
}

process.on('exit', () => {
  if (reached.length === 0) return;
  console.log(`not ok - the flow reached the demo's own ports: ${reached.join(', ')}`);
  process.exitCode = 1;
});

const [flow] = process.argv.splice(2, 1);
await import(pathToFileURL(resolve(flow)).href);
