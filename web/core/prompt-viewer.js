// The read-only prompt viewer: a card with a title, a close button and the text as plain text.

import { h } from './dom.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { openOverlay } from './overlay.js';

/**
 * Opens the viewer; an open one is replaced.
 * @param {string} title @param {string} text
 */
export function showPromptViewer(title, text) {
  const body = typeof text === 'string' ? text.trim() : '';
  openOverlay({
    kind: 'prompt-viewer',
    label: title,
    backdropClass: 'prompt-backdrop',
    cardClass: 'overlay-card prompt-card',
    closeDelay: 180,
    build(card, close) {
      const closeBtn = h(
        'button',
        { type: 'button', class: 'icon-btn', title: t('promptCloseTitle'), 'aria-label': t('promptCloseTitle'), on: { click: close } },
        [icon('close', 18)],
      );
      card.append(
        h('div', { class: 'prompt-head' }, [h('h2', { class: 'prompt-title', text: title }), closeBtn]),
        body
          ? h('pre', { class: 'prompt-body', text: body })
          : h('p', { class: 'prompt-body prompt-empty', text: t('promptEmpty') }),
      );
      return closeBtn;
    },
  });
}
