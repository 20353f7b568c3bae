// A small element builder. Texts always go in as text nodes, never as markup.

/**
 * @typedef {{[attr: string]: any, class?: string, text?: string, on?: Record<string, EventListener>,
 *           dataset?: Record<string,string>}} Props
 */

/**
 * @param {string} tag
 * @param {Props} [props]
 * @param {Array<Node|string|null|undefined|false>} [children]
 * @returns {HTMLElement}
 */
export function h(tag, props = {}, children = []) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(props)) {
    if (v === undefined || v === null || v === false) continue;
    if (k === 'class') el.className = v;
    else if (k === 'text') el.textContent = v;
    else if (k === 'on') for (const [ev, fn] of Object.entries(v)) el.addEventListener(ev, fn);
    else if (k === 'dataset') Object.assign(el.dataset, v);
    else if (k === 'hidden') el.hidden = !!v;
    else if (k === 'disabled') /** @type {any} */ (el).disabled = !!v;
    else if (v === true) el.setAttribute(k, '');
    else el.setAttribute(k, String(v));
  }
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    el.append(typeof c === 'string' ? document.createTextNode(c) : c);
  }
  return el;
}

/** The page's root element. */
export function appRoot() {
  return /** @type {HTMLElement} */ (document.getElementById('app'));
}

/** @param {Node[]} nodes Replaces the root's content: a whole screen. */
export function showScreen(...nodes) {
  appRoot().replaceChildren(...nodes);
}

/** Calls fn on the next animation frame (at once where there are no frames). @param {() => void} fn */
export function nextFrame(fn) {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => fn());
  else setTimeout(fn, 0);
}
