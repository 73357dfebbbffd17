// The round trip as the extension sees it, in headless Chromium: for each
// program given, the median time of one `sendNativeMessage` "ping" (the
// browser starts a process for each call) and of one "ping" over a port
// kept open (timed over batches of ten one after the other: the worker's
// clock has a resolution of 0.1 ms). The programs take turns, call by call, in one browser, so that
// the machine getting busier or quieter weighs on all alike; the time is
// taken inside the extension's service worker, around the call alone.
//
//   node bench/browser_round_trip.mjs [--runs N] [--chromium FILE] [--csv FILE]
//                                     NAME=PROGRAM...
//
// Needs the packages of tests/browser (npm ci there), whose test extension
// it loads; the manifests it writes allow that extension alone, in a
// profile of its own.

import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const here = dirname(fileURLToPath(import.meta.url));
const browserTests = join(here, '..', 'tests', 'browser');
const { chromium } = createRequire(join(browserTests, 'package.json'))('playwright-core');

const { values: options, positionals } = parseArgs({
  allowPositionals: true,
  options: {
    runs: { type: 'string', default: '101' },
    chromium: { type: 'string', default: '/usr/bin/chromium' },
    csv: { type: 'string' },
  },
});
const runs = Number(options.runs);
const programs = positionals.map((argument) => {
  const at = argument.indexOf('=');
  if (at <= 0) {
    throw new Error(`${argument}: expected NAME=PROGRAM`);
  }
  return { name: argument.slice(0, at), path: resolve(argument.slice(at + 1)) };
});
if (programs.length === 0 || !(runs > 0)) {
  console.error('usage: node bench/browser_round_trip.mjs [--runs N] [--chromium FILE] [--csv FILE] NAME=PROGRAM...');
  process.exit(2);
}

const extensionId = 'jhappoeklbflaadedbmofhhinngpicgm'; // from the test extension's key
const work = mkdtempSync(join(tmpdir(), 'ostrel-bench-browser-'));
const profile = join(work, 'profile');
mkdirSync(join(profile, 'NativeMessagingHosts'), { recursive: true });
programs.forEach((program, i) => {
  program.host = `org.ostrel.bench_${i}`;
  writeFileSync(join(profile, 'NativeMessagingHosts', `${program.host}.json`), JSON.stringify({
    name: program.host,
    description: `benchmark: ${program.name}`,
    path: program.path,
    type: 'stdio',
    allowed_origins: [`chrome-extension://${extensionId}/`],
  }));
});
const extension = join(work, 'extension');
cpSync(join(browserTests, 'extension'), extension, { recursive: true });
writeFileSync(join(extension, 'config.js'), "self.ostrelHostName = '';\n");

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const context = await chromium.launchPersistentContext(profile, {
  executablePath: options.chromium,
  headless: false, // --headless=new below; the old headless mode has no extensions
  args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run',
    `--disable-extensions-except=${extension}`, `--load-extension=${extension}`],
});
try {
  let worker = context.serviceWorkers().find((w) => w.url().includes(extensionId));
  while (!worker) {
    const started = await context.waitForEvent('serviceworker');
    if (started.url().includes(extensionId)) {
      worker = started;
    }
  }
  const ping = { id: '1', command: 'ping' };
  const times = programs.map(() => ({ once: [], port: [] }));

  // One call to each program first, unmeasured: the first start of each
  // reads it from disk.
  const once = (host) => worker.evaluate(async ({ host, ping }) => {
    const started = performance.now();
    const response = await chrome.runtime.sendNativeMessage(host, ping);
    const took = performance.now() - started;
    if (!response || response.ok !== true) {
      throw new Error(`${host} answered ${JSON.stringify(response)}`);
    }
    return took;
  }, { host, ping });
  for (const program of programs) {
    await once(program.host);
  }
  for (let run = 0; run < runs; ++run) {
    for (const [i, program] of programs.entries()) {
      times[i].once.push(await once(program.host));
    }
  }

  // One port to each program, open for all its pings.
  await worker.evaluate(({ hosts }) => {
    self.benchPorts = hosts.map((host) => {
      const port = chrome.runtime.connectNative(host);
      const entry = { port, waiting: null };
      port.onMessage.addListener((message) => entry.waiting?.(message));
      port.onDisconnect.addListener(() => entry.waiting?.(null));
      return entry;
    });
  }, { hosts: programs.map((program) => program.host) });
  const batch = 10;
  const overPort = (i) => worker.evaluate(async ({ i, ping, batch }) => {
    const entry = self.benchPorts[i];
    const started = performance.now();
    for (let n = 0; n < batch; ++n) {
      const response = await new Promise((answered) => {
        entry.waiting = answered;
        entry.port.postMessage(ping);
      });
      if (!response || response.ok !== true) {
        throw new Error(`port ${i} answered ${JSON.stringify(response)}`);
      }
    }
    return (performance.now() - started) / batch;
  }, { i, ping, batch });
  for (const [i] of programs.entries()) {
    await overPort(i); // the process's start
  }
  for (let run = 0; run < runs; ++run) {
    for (const [i] of programs.entries()) {
      times[i].port.push(await overPort(i));
    }
  }
  await worker.evaluate(() => self.benchPorts.forEach((entry) => entry.port.disconnect()));

  const floor = { once: median(times[0].once), port: median(times[0].port) };
  const rows = programs.map((program, i) => ({
    name: program.name,
    once: median(times[i].once),
    port: median(times[i].port),
  }));
  console.log(`medians of ${runs} calls each; ratios to ${programs[0].name}`);
  console.log('program            sendNativeMessage   ratio   ping over a port   ratio');
  for (const row of rows) {
    console.log(`${row.name.padEnd(18)} ${row.once.toFixed(2).padStart(14)} ms ${(row.once / floor.once).toFixed(2).padStart(7)}`
      + ` ${row.port.toFixed(3).padStart(15)} ms ${(row.port / floor.port).toFixed(2).padStart(7)}`);
  }
  if (options.csv) {
    writeFileSync(options.csv, ['program,once_ms,once_ratio,port_ms,port_ratio',
      ...rows.map((row) => [row.name, row.once.toFixed(3), (row.once / floor.once).toFixed(3),
        row.port.toFixed(4), (row.port / floor.port).toFixed(3)].join(','))].join('\n') + '\n');
  }
} finally {
  await context.close();
  rmSync(work, { recursive: true, force: true });
}
