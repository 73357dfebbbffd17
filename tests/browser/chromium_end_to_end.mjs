// End to end in a real browser: headless Chromium loads the test extension,
// whose service worker talks to the native host while the stand-in client
// application serves the endpoint.
//
//   node chromium_end_to_end.mjs --manifest FILE --host FILE --stub FILE --extension DIR
//
// The manifest names `--host` (a copy used only by this test, so that its
// processes can be told apart) and allows only the test extension.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values: options } = parseArgs({
  options: {
    manifest: { type: 'string' },
    host: { type: 'string' },
    stub: { type: 'string' },
    extension: { type: 'string' },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
  },
});
for (const name of ['manifest', 'host', 'stub', 'extension']) {
  assert.ok(options[name], `--${name} is required`);
}

const hostName = 'org.ostrel.browser_tunnel';
const work = mkdtempSync(join(tmpdir(), 'ostrel-e2e-'));
// The browser passes its environment to the host: this TMPDIR is where both
// the host and the stand-in find the endpoint.
const endpointDir = join(work, 'tmp');
const profile = join(work, 'profile');
const startReply = join(work, 'start-reply');
mkdirSync(endpointDir);
mkdirSync(join(profile, 'NativeMessagingHosts'), { recursive: true });
copyFileSync(options.manifest, join(profile, 'NativeMessagingHosts', `${hostName}.json`));
const environment = { ...process.env, TMPDIR: endpointDir };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Processes running the host copy of this test.
function hostProcesses() {
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const command = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0];
      if (command === options.host) {
        found.push(pid);
      }
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

async function noHostLeftBehind() {
  for (let i = 0; i < 100 && hostProcesses().length > 0; ++i) {
    await sleep(100);
  }
  assert.deepEqual(hostProcesses(), [], 'host processes left behind');
}

function startStub() {
  writeFileSync(startReply, '{"ok":true,"protocol":"awg31","port":51820,"endpoint":"198.51.100.7"}');
  const stub = spawn(options.stub, ['--start-reply-file', startReply], {
    env: environment,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    stub.once('error', reject);
    stub.once('exit', (code) => reject(new Error(`the stand-in ended with ${code}`)));
    stub.stdout.once('data', (data) => {
      if (String(data).startsWith('Serving ')) {
        resolve(stub);
      } else {
        reject(new Error(`unexpected output of the stand-in: ${data}`));
      }
    });
  });
}

const tests = [];
const test = (name, body) => tests.push({ name, body });

test('a round trip over one connectNative port', async (worker) => {
  const responses = await worker.evaluate((requests) => self.ostrelTest.overPort(requests), [
    { id: '1', command: 'ping' },
    { id: '2', command: 'hello' },
    {
      id: '3',
      command: 'startBrowserTunnel',
      payload: { browserSessionId: 'tab-1', location: { country: 'de' }, accountToken: 'token' },
    },
    { id: '4', command: 'getBrowserTunnelStatus', payload: { browserSessionId: 'tab-1' } },
    { id: '5', command: 'stopBrowserTunnel', payload: { browserSessionId: 'tab-1' } },
    { id: '6', command: 'startBrowserTunnel', payload: { browserSessionId: '' } },
    { id: '7', command: 'Ping' },
  ]);
  assert.deepEqual(responses, [
    { id: '1', ok: true, result: {} },
    {
      id: '2',
      ok: true,
      result: {
        available: true,
        browserTunnelSupported: true,
        protocols: ['awg31', 'wireguard', 'vless-reality'],
        version: '1.0.0',
      },
    },
    {
      id: '3',
      ok: true,
      result: { ok: true, protocol: 'awg31', port: 51820, endpoint: '198.51.100.7' },
    },
    {
      id: '4',
      ok: true,
      result: { browserSessionId: 'tab-1', connected: true, protocol: 'wireguard' },
    },
    { id: '5', ok: true, result: { stopped: true } },
    { id: '6', ok: false, error: 'Invalid browser tunnel request' },
    { id: '7', ok: false, error: 'Unsupported native command' },
  ]);
  await noHostLeftBehind();
});

test('a start the client application refuses', async (worker) => {
  writeFileSync(startReply, '{"ok":false,"error":"Subscription expired"}');
  const responses = await worker.evaluate((requests) => self.ostrelTest.overPort(requests), [
    {
      id: 's',
      command: 'startBrowserTunnel',
      payload: { browserSessionId: 'tab-2', location: { country: 'ch' }, accountToken: 't' },
    },
  ]);
  assert.deepEqual(responses, [{ id: 's', ok: false, error: 'Subscription expired' }]);
  await noHostLeftBehind();
});

test('sendNativeMessage', async (worker) => {
  const response = await worker.evaluate(
    (request) => self.ostrelTest.once(request),
    { id: 'once', command: 'getBrowserTunnelStatus', payload: { browserSessionId: 'tab-3' } },
  );
  assert.deepEqual(response, {
    id: 'once',
    ok: true,
    result: { browserSessionId: 'tab-3', connected: true, protocol: 'wireguard' },
  });
  await noHostLeftBehind();
});

test('no client application running', async (worker, stub) => {
  stub.kill();
  await new Promise((resolve) => stub.once('exit', resolve));
  const responses = await worker.evaluate((requests) => self.ostrelTest.overPort(requests), [
    { id: 'h', command: 'hello' },
    { id: 's', command: 'startBrowserTunnel', payload: { browserSessionId: 'tab-4' } },
  ]);
  assert.equal(responses[0].result.available, false);
  assert.deepEqual(responses[1], {
    id: 's',
    ok: false,
    error: 'Start Ostrel Client before using Browser Tunnel',
  });
  await noHostLeftBehind();
});

let context;
let stub;
let failed = 0;
try {
  stub = await startStub();
  stub.removeAllListeners('exit');
  context = await chromium.launchPersistentContext(profile, {
    executablePath: options.chromium,
    headless: false, // --headless=new below; the old headless mode has no extensions
    env: environment,
    args: [
      '--headless=new',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      `--disable-extensions-except=${options.extension}`,
      `--load-extension=${options.extension}`,
    ],
  });
  const worker = context.serviceWorkers()[0] ?? (await context.waitForEvent('serviceworker'));
  assert.match(worker.url(), /^chrome-extension:\/\/jhappoeklbflaadedbmofhhinngpicgm\//);

  for (const { name, body } of tests) {
    try {
      await body(worker, stub);
      console.log(`PASS   : ${name}`);
    } catch (error) {
      ++failed;
      console.log(`FAIL!  : ${name}\n${error.stack ?? error}`);
    }
  }
} finally {
  await context?.close();
  stub?.kill();
  rmSync(work, { recursive: true, force: true });
}
console.log(`${tests.length - failed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
