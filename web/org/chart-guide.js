// What the chart view shows besides the chart: a labelled way back to the chat (the view covers
// the whole window, sidebar and composer included) and a small legend of what the marks on the
// department cards mean. Both live in the frame's department split and follow the language.

import { h } from '../core/dom.js';
import { icon } from '../core/icons.js';
import { t } from '../core/i18n.js';
import { onFrameRender, setViewMode } from '../core/frame.js';

/** The legend's rows: the mark's class and its text key. */
const LEGEND = /** @type {const} */ ([
  ['dept-agent-dot head', 'legendHead'],
  ['dept-agent-dot', 'legendAgent'],
  ['dept-member', 'legendMember'],
  ['dept-member on', 'legendSubtree'],
]);

function backButton() {
  const btn = h('button', { type: 'button', id: 'chartback', class: 'chart-back' }, [
    icon('back', 18),
    h('span', { 'data-i18n': 'backToChat', text: t('backToChat') }),
  ]);
  btn.addEventListener('click', () => setViewMode('chat'));
  return btn;
}

function legend() {
  const rows = LEGEND.map(([mark, key]) => h('li', {}, [
    h('span', { class: `chart-legend-mark ${mark}`, 'aria-hidden': 'true' }),
    h('span', { 'data-i18n': key, text: t(key) }),
  ]));
  const title = h('h2', { id: 'chartlegendtitle', class: 'chart-legend-title', 'data-i18n': 'legendTitle', text: t('legendTitle') });
  return h('section', { class: 'chart-legend', 'aria-labelledby': 'chartlegendtitle' }, [title, h('ul', {}, rows)]);
}

let installed = false;

/** Adds the way back and the legend to every drawn frame. */
export function installChartGuide() {
  if (installed) return;
  installed = true;
  onFrameRender((frame) => {
    const split = frame.querySelector('#deptsplit');
    if (!split || split.querySelector('.chart-guide')) return;
    split.append(h('div', { class: 'chart-guide' }, [backButton(), legend()]));
  });
}
