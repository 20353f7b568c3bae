// The offline banner: while the worker channel is lost, a slim notice at the top of the window
// says so in the page's language (announced politely to screen readers), says why when the last
// attempt learned something (service unreachable, service in trouble), and offers to reconnect
// at once. It goes away when the channel is back or the session ends. In the main frame it sits
// in the main column's top bar, so the conversation starts below it; elsewhere (the chart's full
// view) it floats at the top of the window.

import { h } from './dom.js';
import { t, onRerender } from './i18n.js';
import { channelStatus, onChannelStatus, reconnectNow } from './channel.js';
import { describeFailure } from './failures.js';
import { onFrameRender, onViewMode } from './frame.js';

const ID = 'offline-banner';

function draw() {
  const status = channelStatus();
  let el = document.getElementById(ID);
  if (!status.offline) {
    el?.remove();
    return;
  }
  const described = describeFailure(status.reason);
  const reason = described.sentence;
  if (!el) {
    const retry = h('button', { type: 'button', class: 'offline-retry', id: 'offline-retry' });
    retry.addEventListener('click', () => reconnectNow());
    el = h('div', { id: ID, class: 'offline-banner', role: 'status', 'aria-live': 'polite' }, [
      h('span', { class: 'offline-dot', 'aria-hidden': 'true' }),
      h('span', { class: 'offline-text' }),
      retry,
    ]);
  }
  place(el);
  const text = /** @type {HTMLElement} */ (el.querySelector('.offline-text'));
  const wanted = `${t('offlineBanner')} ${reason}`;
  // Rewritten only when it changes, so a screen reader hears each change once.
  if (text.textContent !== wanted) text.textContent = wanted;
  // What support needs (a status, a host) is there on pointing, not in the slim line.
  if (described.detail && described.detail !== status.reason) text.title = described.detail;
  else text.removeAttribute('title');
  /** @type {HTMLElement} */ (el.querySelector('.offline-retry')).textContent = t('offlineRetry');
}

/** The main column's top bar while the conversation shows, else the page's body. @param {HTMLElement} el */
function place(el) {
  const bar = document.querySelector('.shell:not(.dept) .main-top');
  const host = bar ?? document.body;
  if (el.parentElement !== host) host.append(el);
  el.classList.toggle('in-bar', !!bar);
}

let installed = false;

/** Shows and hides the banner with the channel's state. Idempotent. */
export function installOfflineBanner() {
  if (installed) return;
  installed = true;
  onChannelStatus(draw);
  onRerender(draw);
  // The frame drawn anew, or the chart taking the whole window: the banner moves along.
  onFrameRender(draw);
  onViewMode(draw);
  draw();
}
