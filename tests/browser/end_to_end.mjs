// End to end in a real browser: the test extension talks to the native
// host through connectNative and sendNativeMessage while the stand-in client
// application serves the endpoint.
//
//   node end_to_end.mjs --browser chromium|firefox --manifest FILE --host FILE
//                       --stub FILE [--executable FILE]
//
// The manifest names `--host` (a copy used only by this test, so that its
// processes can be told apart) and allows only the test extension.

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  copyFileSync, cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const { values: options } = parseArgs({
  options: {
    browser: { type: 'string' },
    manifest: { type: 'string' },
    host: { type: 'string' },
    stub: { type: 'string' },
    executable: { type: 'string' },
    'host-name': { type: 'string' },
    version: { type: 'string' },
  },
});
for (const name of ['browser', 'manifest', 'host', 'stub', 'host-name', 'version']) {
  assert.ok(options[name], `--${name} is required`);
}
assert.ok(['chromium', 'firefox'].includes(options.browser), '--browser is chromium or firefox');

const hostName = options['host-name'];
const here = dirname(fileURLToPath(import.meta.url));
// The extension as Chromium loads it; Firefox's variant adds its own files.
const chromiumExtension = join(here, 'extension');
const firefoxExtension = join(here, 'extension-firefox');
// The example of examples/extension, loaded beside the test extension. Its
// Chromium id follows from the "key" in its manifest as Chromium derives it:
// the first 16 bytes of the key's SHA-256, each hex digit written as a to p.
const exampleExtension = join(here, '..', '..', 'examples', 'extension');
const exampleManifest = JSON.parse(readFileSync(join(exampleExtension, 'manifest.json'), 'utf8'));
const exampleChromiumId = createHash('sha256').update(Buffer.from(exampleManifest.key, 'base64'))
  .digest('hex').slice(0, 32).replace(/./g, (digit) => String.fromCharCode(97 + parseInt(digit, 16)));
const exampleFirefoxId = exampleManifest.browser_specific_settings.gecko.id;
const work = mkdtempSync(join(tmpdir(), `ostrel-e2e-${options.browser}-`));
// The browser passes its environment to the host: this TMPDIR is where both
// the host and the stand-in find the endpoint.
const endpointDir = join(work, 'tmp');
const startReply = join(work, 'start-reply');
mkdirSync(endpointDir);
const environment = { ...process.env, TMPDIR: endpointDir };

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The host's manifest as the build wrote it, with the example's id allowed
// as well (`field`: allowed_origins or allowed_extensions).
function manifestAllowing(field, entry) {
  const manifest = JSON.parse(readFileSync(options.manifest, 'utf8'));
  manifest[field].push(entry);
  return JSON.stringify(manifest);
}

// Steps handed to a page in the browser that polls for them: run() resolves
// with the outcome the page posts back.
function stepChannel() {
  const queued = [];
  const waitingPages = [];
  let current;
  const hand = (entry, page) => {
    current = entry;
    page(entry.step);
  };
  return {
    run: (step) => new Promise((resolve, reject) => {
      // A step the page never takes (the extension did not load, say) fails
      // the test instead of stalling it.
      const timer = setTimeout(() => reject(new Error('the extension did not take the step')), 90000);
      const entry = {
        step,
        resolve: (value) => { clearTimeout(timer); resolve(value); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      };
      const page = waitingPages.shift();
      if (page) {
        hand(entry, page);
      } else {
        queued.push(entry);
      }
    }),
    next: (page) => {
      if (queued.length > 0) {
        hand(queued.shift(), page);
      } else {
        waitingPages.push(page);
      }
    },
    settle: (outcome) => {
      const entry = current;
      current = undefined;
      if (!entry) {
        return;
      }
      if ('error' in outcome) {
        entry.reject(new Error(outcome.error));
      } else {
        entry.resolve(outcome.value);
      }
    },
  };
}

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
    const ended = (code) => reject(new Error(`the stand-in ended with ${code}`));
    stub.once('error', reject);
    stub.once('exit', ended);
    stub.stdout.once('data', (data) => {
      stub.off('exit', ended);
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

test('a round trip over one connectNative port', async (client) => {
  const responses = await client.overPort([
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
        version: options.version,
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

test('a start the client application refuses', async (client) => {
  writeFileSync(startReply, '{"ok":false,"error":"Subscription expired"}');
  const responses = await client.overPort([
    {
      id: 's',
      command: 'startBrowserTunnel',
      payload: { browserSessionId: 'tab-2', location: { country: 'ch' }, accountToken: 't' },
    },
  ]);
  assert.deepEqual(responses, [{ id: 's', ok: false, error: 'Subscription expired' }]);
  await noHostLeftBehind();
});

test('sendNativeMessage', async (client) => {
  const response = await client.once({
    id: 'once',
    command: 'getBrowserTunnelStatus',
    payload: { browserSessionId: 'tab-3' },
  });
  assert.deepEqual(response, {
    id: 'once',
    ok: true,
    result: { browserSessionId: 'tab-3', connected: true, protocol: 'wireguard' },
  });
  await noHostLeftBehind();
});

test('the example extension: hello, start, status and stop from its popup', async (client) => {
  // What the popup shows: a response's result as JSON, or an error's text.
  const press = async (action, fill) => {
    const { state, text } = await client.press(action, fill);
    return { state, value: state === 'done' ? JSON.parse(text) : text };
  };
  assert.deepEqual(await press('hello'), {
    state: 'done',
    value: {
      available: true,
      browserTunnelSupported: true,
      protocols: ['awg31', 'wireguard', 'vless-reality'],
      version: options.version,
    },
  });
  assert.deepEqual((await press('status')).value, 'No tunnel was started here');

  writeFileSync(startReply, '{"ok":false,"error":"Subscription expired"}');
  assert.deepEqual(await press('start', { country: 'ch', token: 'token' }),
    { state: 'failed', value: 'Subscription expired' });

  writeFileSync(startReply, '{"ok":true,"protocol":"awg31","port":51820,"endpoint":"198.51.100.7"}');
  assert.deepEqual((await press('start', { country: 'ch', token: 'token' })).value,
    { ok: true, protocol: 'awg31', port: 51820, endpoint: '198.51.100.7' });
  const status = (await press('status')).value;
  assert.match(status.browserSessionId, /^example-/);
  assert.deepEqual(status, { browserSessionId: status.browserSessionId, connected: true, protocol: 'wireguard' });
  assert.deepEqual((await press('stop')).value, { stopped: true });
  // Stopping closed the example's port: its host has ended.
  await noHostLeftBehind();
});

test('no client application running', async (client, stub) => {
  stub.kill();
  await new Promise((resolve) => stub.once('exit', resolve));
  const responses = await client.overPort([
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

// Chromium: playwright-core drives the service worker directly.
async function startChromium() {
  const { chromium } = await import('playwright-core');
  const profile = join(work, 'profile');
  mkdirSync(join(profile, 'NativeMessagingHosts'), { recursive: true });
  writeFileSync(join(profile, 'NativeMessagingHosts', `${hostName}.json`),
    manifestAllowing('allowed_origins', `chrome-extension://${exampleChromiumId}/`));
  const extension = join(work, 'extension');
  cpSync(chromiumExtension, extension, { recursive: true });
  writeFileSync(join(extension, 'config.js'), `self.ostrelHostName = '${hostName}';\n`);
  const extensions = [extension, exampleExtension].join(',');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: options.executable ?? '/usr/bin/chromium',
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
      `--disable-extensions-except=${extensions}`,
      `--load-extension=${extensions}`,
    ],
  });
  const worker = await serviceWorkerOf(context, 'chrome-extension://jhappoeklbflaadedbmofhhinngpicgm/');
  // The example's popup, opened as a page and driven as a user would.
  await serviceWorkerOf(context, `chrome-extension://${exampleChromiumId}/`);
  const popup = await context.newPage();
  await popup.goto(`chrome-extension://${exampleChromiumId}/popup.html`);
  return {
    overPort: (requests) => worker.evaluate((r) => self.ostrelTest.overPort(r), requests),
    once: (request) => worker.evaluate((r) => self.ostrelTest.once(r), request),
    press: async (action, fill = {}) => {
      for (const [field, value] of Object.entries(fill)) {
        await popup.fill(`#${field}`, value);
      }
      await popup.click(`#${action}`);
      await popup.waitForFunction(
        () => ['done', 'failed'].includes(document.getElementById('output').dataset.state),
        null, { timeout: 90000 });
      const output = popup.locator('#output');
      return { state: await output.getAttribute('data-state'), text: await output.textContent() };
    },
    close: () => context.close(),
  };
}

async function serviceWorkerOf(context, origin) {
  for (let i = 0; i < 300; ++i) {
    const worker = context.serviceWorkers().find((w) => w.url().startsWith(origin));
    if (worker) {
      return worker;
    }
    await sleep(100);
  }
  throw new Error(`no service worker of ${origin} started`);
}

// Firefox: the extensions' pages fetch each step from a local server and
// post back the outcome, each extension on a channel of its own. The
// profile sideloads the unpacked extensions, which Firefox ESR allows once
// signatures are not required.
async function startFirefox() {
  const channels = { test: stepChannel(), example: stepChannel() };
  const server = createServer((request, response) => {
    response.setHeader('Access-Control-Allow-Origin', '*');
    const [, name, verb] = request.url.match(/^\/(\w+)\/(next|result)$/) ?? [];
    const channel = Object.hasOwn(channels, name ?? '') ? channels[name] : undefined;
    if (channel && verb === 'next') {
      channel.next((step) => response.end(JSON.stringify(step)));
    } else if (channel && verb === 'result' && request.method === 'POST') {
      let body = '';
      request.on('data', (chunk) => (body += chunk));
      request.on('end', () => {
        response.end();
        channel.settle(JSON.parse(body));
      });
    } else {
      response.statusCode = 404;
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const serverUrl = `http://127.0.0.1:${server.address().port}`;

  const extension = join(work, 'extension');
  cpSync(firefoxExtension, extension, { recursive: true });
  copyFileSync(join(chromiumExtension, 'background.js'), join(extension, 'background.js'));
  writeFileSync(join(extension, 'config.js'),
    `self.ostrelHostName = '${hostName}';\n`
      + `self.ostrelTestServer = '${serverUrl}/test';\n`);
  // The example as it stands, with a page that drives its popup: the
  // background opens it in a tab, and it shows the popup in a frame.
  const example = join(work, 'example');
  cpSync(exampleExtension, example, { recursive: true });
  cpSync(join(here, 'example-firefox'), example, { recursive: true });
  const driven = JSON.parse(readFileSync(join(example, 'manifest.json'), 'utf8'));
  driven.background.scripts.push('config.js', 'open-driver.js');
  writeFileSync(join(example, 'manifest.json'), JSON.stringify(driven));
  writeFileSync(join(example, 'config.js'), `self.ostrelTestServer = '${serverUrl}/example';\n`);

  // Firefox reads the user's manifests from ~/.mozilla: a private HOME.
  const home = join(work, 'home');
  mkdirSync(join(home, '.mozilla', 'native-messaging-hosts'), { recursive: true });
  writeFileSync(join(home, '.mozilla', 'native-messaging-hosts', `${hostName}.json`),
    manifestAllowing('allowed_extensions', exampleFirefoxId));
  const profile = join(work, 'profile');
  mkdirSync(join(profile, 'extensions'), { recursive: true });
  // Proxy files: each extension's id, holding the path of its folder.
  writeFileSync(join(profile, 'extensions', 'browser-tunnel-test@ostrel.org'), extension);
  writeFileSync(join(profile, 'extensions', exampleFirefoxId), example);
  writeFileSync(join(profile, 'user.js'), [
    'user_pref("xpinstall.signatures.required", false);',
    'user_pref("extensions.autoDisableScopes", 0);',
    'user_pref("extensions.enabledScopes", 15);',
    'user_pref("extensions.update.enabled", false);',
    'user_pref("extensions.getAddons.cache.enabled", false);',
    'user_pref("app.update.enabled", false);',
    'user_pref("browser.shell.checkDefaultBrowser", false);',
    'user_pref("browser.startup.homepage_override.mstone", "ignore");',
    'user_pref("datareporting.policy.dataSubmissionEnabled", false);',
    'user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);',
    'user_pref("network.captive-portal-service.enabled", false);',
    'user_pref("network.connectivity-service.enabled", false);',
    '',
  ].join('\n'));

  const firefox = spawn(options.executable ?? '/usr/bin/firefox-esr',
    ['--headless', '--no-remote', '--profile', profile, 'about:blank'], {
      env: { ...environment, HOME: home, MOZ_CRASHREPORTER_DISABLE: '1' },
      stdio: ['ignore', 'ignore', 'ignore'],
    });
  const exited = new Promise((resolve) => firefox.once('exit', resolve));
  return {
    overPort: (requests) => channels.test.run({ kind: 'port', argument: requests }),
    once: (request) => channels.test.run({ kind: 'once', argument: request }),
    press: (action, fill) => channels.example.run({ press: action, fill }),
    close: async () => {
      firefox.kill();
      await exited;
      server.close();
    },
  };
}

// Every request the browser sent and the response it received, checked
// against the published JSON Schemas once the tests have run.
const received = [];
function recording(client) {
  return {
    ...client,
    overPort: async (requests) => {
      const responses = await client.overPort(requests);
      requests.forEach((request, i) => received.push([request, responses[i]]));
      return responses;
    },
    once: async (request) => {
      const response = await client.once(request);
      received.push([request, response]);
      return response;
    },
  };
}

let browser;
let stub;
let failed = 0;
try {
  stub = await startStub();
  browser = recording(
    options.browser === 'chromium' ? await startChromium() : await startFirefox());
  for (const { name, body } of tests) {
    try {
      await body(browser, stub);
      console.log(`PASS   : ${name}`);
    } catch (error) {
      ++failed;
      console.log(`FAIL!  : ${name}\n${error.stack ?? error}`);
    }
  }
  const file = join(work, 'received.json');
  writeFileSync(file, JSON.stringify(received));
  const validation = spawnSync('/usr/bin/python3', [
    join(here, '..', 'packaging', 'validate_schemas.py'), '--received', file,
    join(here, '..', '..', 'docs', 'schema'),
  ], { encoding: 'utf8' });
  if (validation.status === 0) {
    console.log(`PASS   : what the browser received matches the schemas`);
  } else {
    ++failed;
    console.log(`FAIL!  : what the browser received matches the schemas\n`
      + `${validation.stdout}${validation.stderr}`);
  }
} finally {
  await browser?.close();
  stub?.kill();
  rmSync(work, { recursive: true, force: true });
}
console.log(`${tests.length + 1 - failed} passed, ${failed} failed`);
process.exitCode = failed === 0 ? 0 : 1;
