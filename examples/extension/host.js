// Talking to the Ostrel Browser Tunnel host: the part of this example to
// copy. Both ways the browser offers are here: one request per host process
// (sendNativeMessage), and a host kept for as long as a port is open
// (connectNative). docs/extension-protocol.md describes every message.
//
// Chromium and Firefox both offer the `chrome` namespace with promises in
// Manifest V3, so nothing here depends on the browser.

const OSTREL_HOST = 'org.ostrel.browser_tunnel';

let lastRequestId = 0;

function makeRequest(command, payload) {
  const request = { id: `example-${++lastRequestId}`, command };
  if (payload !== undefined) {
    request.payload = payload;
  }
  return request;
}

// A response with "ok" true carries "result"; otherwise "error" says why.
function resultOf(response) {
  if (response && response.ok === true) {
    return response.result;
  }
  throw new Error(response && typeof response.error === 'string'
    ? response.error : 'the host sent no response');
}

// One request through a host started for it alone: simplest, nothing kept
// between calls, and never waiting behind another request.
async function callHostOnce(command, payload) {
  return resultOf(await chrome.runtime.sendNativeMessage(OSTREL_HOST, makeRequest(command, payload)));
}

// One host kept over a port. It answers one request at a time, in order, so
// the responses are matched to the requests in that order: a response whose
// request id was too long to echo comes back with an empty id, and is still
// the answer to the oldest request waiting.
class HostPort {
  constructor() {
    this.port = null;
    this.waiting = [];
  }

  request(command, payload) {
    if (this.port === null) {
      this.open();
    }
    const request = makeRequest(command, payload);
    return new Promise((resolve, reject) => {
      this.waiting.push({ resolve, reject });
      this.port.postMessage(request);
    }).then(resultOf);
  }

  // Ends the host: it exits when its input closes.
  close() {
    if (this.port !== null) {
      this.port.disconnect();
      this.ended(new Error('the port was closed'));
    }
  }

  open() {
    const port = chrome.runtime.connectNative(OSTREL_HOST);
    port.onMessage.addListener((response) => {
      const next = this.waiting.shift();
      if (next) {
        next.resolve(response);
      }
    });
    port.onDisconnect.addListener(() => {
      // Chromium reports why in runtime.lastError, Firefox in port.error.
      const why = (port.error && port.error.message)
        || (chrome.runtime.lastError && chrome.runtime.lastError.message)
        || 'the host ended';
      if (this.port === port) {
        this.ended(new Error(why));
      }
    });
    this.port = port;
  }

  ended(error) {
    this.port = null;
    for (const next of this.waiting.splice(0)) {
      next.reject(error);
    }
  }
}
