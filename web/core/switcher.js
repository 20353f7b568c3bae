// The workspace switcher: the current workspace as a button and, when there are others, a list
// box of them below it. A row starts the workspace switch.

import { h } from './dom.js';
import { icon } from './icons.js';
import { t } from './i18n.js';
import { getOrgId, getWorkspaces, getWsName, displayWorkspaceName } from './session.js';
import { switchWorkspace } from './workspace.js';
import { onSignedIn } from './lifecycle.js';

/** @param {import('./session.js').Workspace} ws */
export function roleLabel(ws) {
  if (ws.role === 'owner') return t('roleOwner');
  if (ws.role === 'admin') return t('roleAdmin');
  return typeof ws.department === 'string' && ws.department ? ws.department : t('roleUnassigned');
}

/**
 * @param {string} name @param {string} role
 */
function wsLabel(name, role) {
  return [
    h('span', { class: 'ws-mark', 'aria-hidden': 'true', text: (name.trim()[0] || 'T').toUpperCase() }),
    h('span', { class: 'ws-text' }, [h('span', { class: 'ws-name', text: name }), role ? h('span', { class: 'ws-role', text: role }) : null]),
  ];
}

/** How each switcher on screen closes its list; a switcher in here is already listened to. */
/** @type {WeakMap<HTMLElement, (refocus: boolean) => boolean>} */
const closers = new WeakMap();
let pressWatched = false;

/**
 * Escape closes the open list from the button or a row (and does not also close an overlay
 * behind it); the list closes too when the focus or a press goes elsewhere. Listened to once per
 * container, whatever the renders inside it.
 * @param {HTMLElement} container
 */
function wire(container) {
  if (closers.has(container)) return;
  const close = (/** @type {boolean} */ refocus) => {
    const box = container.querySelector('.ws-list');
    const btn = /** @type {HTMLElement | null} */ (container.querySelector('.ws-current'));
    if (!(box instanceof HTMLElement) || box.hidden) return false;
    box.hidden = true;
    container.classList.remove('open');
    btn?.setAttribute('aria-expanded', 'false');
    if (refocus) btn?.focus();
    return true;
  };
  container.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && close(true)) {
      e.preventDefault();
      e.stopPropagation();
    }
  });
  container.addEventListener('focusout', (e) => {
    const next = /** @type {FocusEvent} */ (e).relatedTarget;
    if (next instanceof Node && !container.contains(next)) close(false);
  });
  closers.set(container, close);
  if (!pressWatched) {
    pressWatched = true;
    document.addEventListener(
      'pointerdown',
      (e) => {
        for (const el of document.querySelectorAll('.ws-switcher.open')) {
          if (!(e.target instanceof Node && el.contains(e.target))) closers.get(/** @type {HTMLElement} */ (el))?.(false);
        }
      },
      true,
    );
  }
}

/** @param {HTMLElement} container */
export function renderSwitcher(container) {
  const list = getWorkspaces();
  const orgId = getOrgId();
  const current = list.find((w) => w.id === orgId);
  const others = list.filter((w) => w.id !== orgId);
  container.replaceChildren();
  container.classList.remove('open');
  if (!current && others.length === 0) return;

  const name = current ? displayWorkspaceName(current.name) : getWsName();
  const role = current ? roleLabel(current) : '';
  const listId = 'sbws-list';
  const btn = h('button', { type: 'button', class: 'ws-current' }, wsLabel(name, role));
  if (others.length === 0) {
    btn.disabled = true;
    btn.classList.add('single');
    container.append(btn);
    return;
  }
  btn.append(h('span', { class: 'ws-chevron' }, [icon('chevronDown', 16)]));
  btn.setAttribute('aria-haspopup', 'listbox');
  btn.setAttribute('aria-expanded', 'false');
  btn.setAttribute('aria-controls', listId);

  const box = h('div', { id: listId, class: 'ws-list', role: 'listbox', 'aria-label': t('workspaceSection'), hidden: true });
  for (const ws of others) {
    const row = h(
      'div',
      { class: 'ws-row', role: 'option', tabindex: '0', 'aria-selected': 'false', dataset: { id: ws.id } },
      wsLabel(displayWorkspaceName(ws.name), roleLabel(ws)),
    );
    const go = () => switchWorkspace(ws.id);
    row.addEventListener('click', go);
    row.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        go();
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const sib = e.key === 'ArrowDown' ? row.nextElementSibling : row.previousElementSibling;
        if (sib instanceof HTMLElement) sib.focus();
      }
    });
    box.append(row);
  }

  /** @param {boolean} open */
  function setOpen(open) {
    box.hidden = !open;
    container.classList.toggle('open', open);
    btn.setAttribute('aria-expanded', String(open));
  }
  btn.addEventListener('click', () => {
    const open = box.hidden;
    setOpen(open);
    if (open) /** @type {HTMLElement} */ (box.firstElementChild)?.focus();
  });
  wire(container);
  container.append(btn, box);
}

/** Rebuilds the switcher of the frame on screen. */
export function refreshSwitcher() {
  const el = document.getElementById('sbws');
  if (el) renderSwitcher(el);
}

onSignedIn(refreshSwitcher);
