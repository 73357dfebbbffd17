// Driven by the end-to-end test through the service worker: each function
// talks to the native host the way the Ostrel extension does.

// config.js, written by the test, names the host (and for Firefox the
// test's server). Firefox loads it before this file; Chromium's service
// worker loads it here.
if (typeof importScripts === 'function') {
  importScripts('config.js');
}
const hostName = self.ostrelHostName;

// Sends every request over one connectNative port and resolves with the
// responses once each request has one, then disconnects the port, which
// must end the host process.
function overPort(requests) {
  return new Promise((resolve, reject) => {
    const port = chrome.runtime.connectNative(hostName);
    const responses = [];
    port.onMessage.addListener((message) => {
      responses.push(message);
      if (responses.length === requests.length) {
        port.disconnect();
        resolve(responses);
      }
    });
    port.onDisconnect.addListener(() => {
      const error = chrome.runtime.lastError;
      reject(new Error(`host disconnected after ${responses.length} responses: ${error ? error.message : 'no error'}`));
    });
    for (const request of requests) {
      port.postMessage(request);
    }
  });
}

// One request through sendNativeMessage, which starts a host of its own.
function once(request) {
  return chrome.runtime.sendNativeMessage(hostName, request);
}

self.ostrelTest = { overPort, once };
