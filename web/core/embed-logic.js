// Rules of the embedded web modules screen, free of the DOM: which modules there are and in what
// order, how long a frame may take, and where the arrow keys move the focus in the tab list.

/** @typedef {'apps'|'mail'|'pages'|'meetings'} EmbedModule */

/** The modules in tab order, each with the text key of its tab. */
export const EMBED_MODULES = Object.freeze([
  Object.freeze({ key: /** @type {EmbedModule} */ ('apps'), label: 'tabApps' }),
  Object.freeze({ key: /** @type {EmbedModule} */ ('mail'), label: 'gwTabMail' }),
  Object.freeze({ key: /** @type {EmbedModule} */ ('pages'), label: 'gwTabPages' }),
  Object.freeze({ key: /** @type {EmbedModule} */ ('meetings'), label: 'gwTabMeetings' }),
]);

/** @type {EmbedModule} */
export const DEFAULT_MODULE = 'apps';

/** A frame not loaded within this time counts as failed. */
export const LOAD_TIMEOUT_MS = 12000;

/** @param {unknown} key @returns {key is EmbedModule} */
export function isEmbedModule(key) {
  return EMBED_MODULES.some((m) => m.key === key);
}

/** The text key of a module's tab. @param {EmbedModule} key */
export function moduleLabel(key) {
  const m = EMBED_MODULES.find((x) => x.key === key);
  return m ? m.label : EMBED_MODULES[0].label;
}

/**
 * Where a key moves the focus in a tab list of `count` tabs from `index` (wrapping arrows, Home,
 * End); null for any other key.
 * @param {string} key @param {number} index @param {number} count
 */
export function tabStep(key, index, count) {
  if (count <= 0) return null;
  switch (key) {
    case 'ArrowRight':
      return (index + 1) % count;
    case 'ArrowLeft':
      return (index - 1 + count) % count;
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}
