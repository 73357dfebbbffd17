// The popup only shows what the background answers: the tunnel's session
// must outlive it, and it closes whenever it loses focus.
const output = document.getElementById('output');
const buttons = document.querySelectorAll('button[data-action]');

function show(state, text) {
  output.dataset.state = state;
  output.textContent = text;
}

async function run(action) {
  for (const button of buttons) {
    button.disabled = true;
  }
  show('busy', action === 'start' ? 'Starting… (up to a minute)' : '…');
  try {
    const message = { action };
    if (action === 'start') {
      message.country = document.getElementById('country').value;
      message.accountToken = document.getElementById('token').value;
    }
    const answer = await chrome.runtime.sendMessage(message);
    if (answer && 'result' in answer) {
      show('done', JSON.stringify(answer.result, null, 2));
    } else {
      show('failed', answer && answer.error ? answer.error : 'No answer');
    }
  } catch (error) {
    show('failed', error.message);
  } finally {
    for (const button of buttons) {
      button.disabled = false;
    }
  }
}

for (const button of buttons) {
  button.addEventListener('click', () => run(button.dataset.action));
}
document.getElementById('tunnel').addEventListener('submit', (event) => event.preventDefault());
