// Polls that only feed the screen: they rest while the window is hidden and catch up when shown.
import './env.js';
import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import { everyWhileVisible } from '../../../web/core/activity.js';

let state = 'visible';
Object.defineProperty(document, 'visibilityState', { get: () => state, configurable: true });
const show = (/** @type {string} */ s) => {
  state = s;
  document.dispatchEvent(new window.Event('visibilitychange'));
};

test('a poll stops while hidden, runs at once when shown, and stops for good', () => {
  mock.timers.enable({ apis: ['setInterval'] });
  try {
    let runs = 0;
    const stop = everyWhileVisible(() => runs++, 20000);
    mock.timers.tick(40000);
    assert.equal(runs, 2);
    show('hidden');
    mock.timers.tick(200000);
    assert.equal(runs, 2, 'nothing runs while hidden');
    show('visible');
    assert.equal(runs, 3, 'shown again: one run at once');
    mock.timers.tick(20000);
    assert.equal(runs, 4, 'then every 20 s again');
    show('visible');
    assert.equal(runs, 4, 'a repeated "visible" does not run it twice');
    stop();
    show('hidden');
    show('visible');
    mock.timers.tick(60000);
    assert.equal(runs, 4, 'stopped for good');
    show('hidden');
    const late = everyWhileVisible(() => runs++, 1000);
    mock.timers.tick(5000);
    assert.equal(runs, 4, 'started while hidden: waits for the page to show');
    show('visible');
    assert.equal(runs, 5);
    late();
  } finally {
    mock.timers.reset();
    state = 'visible';
  }
});
