// Holds the tunnel's session for the popup, which lives only while it is
// open. Firefox loads host.js before this file (the manifest's "scripts");
// Chromium's service worker loads it here.
if (typeof importScripts === 'function') {
  importScripts('host.js');
}

// Start and stop go over one port: the host that started a session is the
// one that can forget it. Hello and status go through hosts of their own, so
// that they never wait behind a start, which can take up to 52 seconds. An
// open port also keeps Chromium's service worker alive.
const tunnelPort = new HostPort();
let sessionId = null;

const actions = {
  hello: () => callHostOnce('hello'),

  start: async ({ country, accountToken }) => {
    const browserSessionId = sessionId ?? `example-${crypto.randomUUID()}`;
    // The account token goes to the host and nowhere else: not kept, not logged.
    const result = await tunnelPort.request('startBrowserTunnel', {
      browserSessionId,
      location: { country: String(country ?? '') },
      accountToken: String(accountToken ?? ''),
    });
    sessionId = browserSessionId;
    return result;
  },

  stop: async () => {
    if (sessionId === null) {
      throw new Error('No tunnel was started here');
    }
    const result = await tunnelPort.request('stopBrowserTunnel', { browserSessionId: sessionId });
    sessionId = null;
    tunnelPort.close();
    return result;
  },

  status: () => {
    if (sessionId === null) {
      throw new Error('No tunnel was started here');
    }
    return callHostOnce('getBrowserTunnelStatus', { browserSessionId: sessionId });
  },
};

chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
  // Only this extension's own pages (the popup) may drive the tunnel.
  if (sender.id !== chrome.runtime.id || !message || !Object.hasOwn(actions, message.action)) {
    return false;
  }
  Promise.resolve()
    .then(() => actions[message.action](message))
    .then((result) => sendResponse({ result }), (error) => sendResponse({ error: error.message }));
  return true; // the answer comes later
});
