// Test only: takes each step from the test's server (config.js names it),
// fills in and presses the popup's controls as a user would, and posts back
// what the popup then shows.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function press(step) {
  const popup = document.getElementById('popup').contentDocument;
  for (const [field, value] of Object.entries(step.fill ?? {})) {
    popup.getElementById(field).value = value;
  }
  popup.getElementById(step.press).click();
  const output = popup.getElementById('output');
  while (!['done', 'failed'].includes(output.dataset.state)) {
    await sleep(50);
  }
  return { state: output.dataset.state, text: output.textContent };
}

async function drive(server) {
  await new Promise((resolve) => {
    const frame = document.getElementById('popup');
    if (frame.contentDocument?.readyState === 'complete' && frame.contentDocument.getElementById('output')) {
      resolve();
    } else {
      frame.addEventListener('load', resolve, { once: true });
    }
  });
  for (;;) {
    const step = await (await fetch(`${server}/next`)).json();
    let outcome;
    try {
      outcome = { value: await press(step) };
    } catch (error) {
      outcome = { error: String(error && error.message ? error.message : error) };
    }
    // A text body keeps this a simple request: no preflight, no permission.
    await fetch(`${server}/result`, { method: 'POST', body: JSON.stringify(outcome) });
  }
}

drive(self.ostrelTestServer);
