// Firefox gives the test no handle on the background page, so the page asks
// the test's local server for each step, runs it with the functions of
// background.js and posts the outcome back. config.js, written by the test,
// names the server.

async function drive(server) {
  for (;;) {
    const step = await (await fetch(`${server}/next`)).json();
    if (step.done) {
      return;
    }
    let outcome;
    try {
      const value = step.kind === 'port'
        ? await self.ostrelTest.overPort(step.argument)
        : await self.ostrelTest.once(step.argument);
      outcome = { value };
    } catch (error) {
      outcome = { error: String(error && error.message ? error.message : error) };
    }
    // A text body keeps this a simple request: no preflight, no permission.
    await fetch(`${server}/result`, { method: 'POST', body: JSON.stringify(outcome) });
  }
}

drive(self.ostrelTestServer);
