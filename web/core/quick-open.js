// The quick switcher (Ctrl+K): one box that finds, as the user types, what the sources offer
// (agent conversations, direct-message threads, people of the directory, other workspaces); the
// arrow keys and Enter or a click open the choice. With the box empty it lists the recent choices
// of this workspace (kept in the response cache, so a sign-out forgets them). Features add their
// sources with `registerQuickSource`; the workspaces are the core's own.

import { h } from './dom.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { openOverlay, closeOverlay, isOverlayOpen } from './overlay.js';
import { cacheRead, cacheWrite } from './cache.js';
import { displayWorkspaceName, getJwt, getOrgId, getWorkspaces } from './session.js';
import { switchWorkspace } from './workspace.js';
import { roleLabel } from './switcher.js';
import { indexEntries, pushRecent, rankEntries, readRecent } from './quick-open-logic.js';

export const QUICK_OPEN = 'quick-open';
const RECENT = 'quick_recent';

/**
 * @typedef {'chat'|'dm'|'person'|'workspace'} QuickKind
 * @typedef {{kind: QuickKind, id: string, title: string, detail?: string, keys: string[], open: () => void}} QuickEntry
 * @typedef {() => (QuickEntry[] | Promise<QuickEntry[]>)} QuickSource
 */

/** @type {Map<string, QuickSource>} */
const sources = new Map();

/** Adds (or replaces) a named source of entries. @param {string} name @param {QuickSource} fn */
export function registerQuickSource(name, fn) {
  sources.set(name, fn);
}

/** @type {Record<QuickKind, {icon: import('./icons.js').IconName, text: string}>} */
const KINDS = {
  chat: { icon: 'chat', text: 'quickKindChat' },
  dm: { icon: 'message', text: 'quickKindDm' },
  person: { icon: 'person', text: 'quickKindPerson' },
  workspace: { icon: 'workspace', text: 'quickKindWorkspace' },
};

function recentChoices() {
  return readRecent(cacheRead(getOrgId(), RECENT));
}

/** @param {QuickEntry} entry */
function remember(entry) {
  cacheWrite(getOrgId(), RECENT, pushRecent(recentChoices(), entry));
}

/** Whether a session's screens are on show: signed in, with the login screen gone. */
export function sessionOnScreen() {
  return !!getJwt() && !!getOrgId() && !document.querySelector('#app > .login-screen');
}

let optionSeq = 0;

/** Opens the switcher; a second Ctrl+K closes it. */
export function toggleQuickOpen() {
  if (isOverlayOpen(QUICK_OPEN)) {
    closeOverlay(QUICK_OPEN);
    return;
  }
  if (!sessionOnScreen()) return;
  openOverlay({
    kind: QUICK_OPEN,
    label: t('quickOpenTitle'),
    cardClass: 'overlay-card quick-open',
    backdropClass: 'quick-open-backdrop',
    closeDelay: 0,
    build(card, close) {
      const listId = `quicklist${++optionSeq}`;
      const input = /** @type {HTMLInputElement} */ (h('input', {
        type: 'text',
        class: 'quick-input',
        role: 'combobox',
        'aria-expanded': 'true',
        'aria-controls': listId,
        'aria-autocomplete': 'list',
        'aria-label': t('quickOpenTitle'),
        placeholder: t('quickOpenPlaceholder'),
        autocomplete: 'off',
        spellcheck: 'false',
      }));
      const heading = h('p', { class: 'quick-heading', id: `${listId}h` });
      const list = h('div', { id: listId, class: 'quick-list', role: 'listbox', 'aria-labelledby': `${listId}h` });
      const status = h('p', { class: 'quick-status', role: 'status' });
      const hint = h('p', { class: 'quick-hint', 'aria-hidden': 'true', text: t('quickOpenKeys') });

      /** @type {QuickEntry[]} */
      let entries = [];
      let index = indexEntries(entries);
      /** @type {QuickEntry[]} */
      let shown = [];
      let active = 0;

      /** @param {number} i */
      const setActive = (i) => {
        active = shown.length ? Math.max(0, Math.min(shown.length - 1, i)) : 0;
        list.querySelectorAll('[role="option"]').forEach((el, n) => {
          el.setAttribute('aria-selected', String(n === active));
          el.classList.toggle('active', n === active);
          if (n === active) {
            input.setAttribute('aria-activedescendant', el.id);
            if (typeof (/** @type {any} */ (el).scrollIntoView) === 'function') el.scrollIntoView({ block: 'nearest' });
          }
        });
        if (!shown.length) input.removeAttribute('aria-activedescendant');
      };

      /** @param {QuickEntry|undefined} entry */
      const choose = (entry) => {
        if (!entry) return;
        remember(entry);
        close();
        entry.open();
      };

      const draw = () => {
        const query = input.value;
        shown = rankEntries(index, query, recentChoices());
        const empty = query.trim() === '';
        heading.textContent = empty ? t(shown.length ? 'quickRecent' : 'quickOpenHint') : t('quickResults');
        status.textContent = !empty && shown.length === 0 ? t('quickNoMatch') : '';
        list.replaceChildren(...shown.map((entry, n) => {
          const kind = KINDS[entry.kind];
          const detail = [t(kind.text), entry.detail].filter(Boolean).join(' · ');
          const row = h('div', { id: `${listId}-${n}`, class: 'quick-row', role: 'option', 'aria-selected': 'false', dataset: { kind: entry.kind, id: entry.id } }, [
            h('span', { class: 'quick-icon' }, [icon(kind.icon, 18)]),
            h('span', { class: 'quick-text' }, [h('span', { class: 'quick-title', text: entry.title }), h('span', { class: 'quick-detail', text: detail })]),
          ]);
          row.addEventListener('click', () => choose(entry));
          row.addEventListener('mousemove', () => {
            if (active !== n) setActive(n);
          });
          return row;
        }));
        list.hidden = shown.length === 0;
        input.setAttribute('aria-expanded', String(shown.length > 0));
        setActive(0);
      };

      /** @param {QuickEntry[]} more */
      const add = (more) => {
        entries = entries.concat(Array.isArray(more) ? more : []);
        index = indexEntries(entries);
        draw();
      };

      input.addEventListener('input', draw);
      input.addEventListener('keydown', (e) => {
        // An input method's own keys (Enter commits a Korean syllable) are its own.
        if (e.isComposing || e.keyCode === 229) return;
        if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
          e.preventDefault();
          if (shown.length) setActive((active + (e.key === 'ArrowDown' ? 1 : shown.length - 1)) % shown.length);
        } else if (e.key === 'PageDown' || e.key === 'PageUp') {
          e.preventDefault();
          setActive(active + (e.key === 'PageDown' ? 8 : -8));
        } else if (e.key === 'Enter') {
          e.preventDefault();
          choose(shown[active]);
        }
      });

      card.append(h('div', { class: 'quick-box' }, [icon('search', 18), input]), heading, list, status, hint);
      const gen = optionSeq;
      for (const source of sources.values()) {
        let got;
        try {
          got = source();
        } catch (err) {
          console.warn('[quickOpen] a source failed', err);
          continue;
        }
        if (got && typeof (/** @type {any} */ (got).then) === 'function') {
          /** @type {Promise<QuickEntry[]>} */ (got).then(
            (more) => {
              if (gen === optionSeq && card.isConnected) add(more);
            },
            () => {},
          );
        } else entries = entries.concat(/** @type {QuickEntry[]} */ (got) || []);
      }
      index = indexEntries(entries);
      draw();
      return input;
    },
  });
}

// The other workspaces of the account: a choice switches as the sidebar's switcher does.
registerQuickSource('workspaces', () =>
  getWorkspaces()
    .filter((w) => w && w.id && w.id !== getOrgId())
    .map((w) => {
      const title = displayWorkspaceName(w.name);
      return { kind: /** @type {const} */ ('workspace'), id: w.id, title, detail: roleLabel(w), keys: [title], open: () => void switchWorkspace(w.id) };
    }));
