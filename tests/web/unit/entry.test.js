// The entry module links every feature it installs and starts the page: without a stored
// session the login screen shows.
import { bridge, flush } from './env.js';
import './fake-socket.js';
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';

test('the entry module installs the features and starts to the login screen', async () => {
  // The update check repeats on an interval; a mocked one lets the test end.
  mock.timers.enable({ apis: ['setInterval'] });
  try {
    bridge.answers = { session_secret_get: null, check_update: null };
    await import('../../../web/main.js');
    await flush(20);
    assert.ok(document.querySelector('.login-card'));
    assert.equal(bridge.callsOf('session_secret_get').length, 1);
  } finally {
    mock.timers.reset();
  }
});
