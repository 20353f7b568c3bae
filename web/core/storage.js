// The page's local storage. Every key starts with "fz_". Reads and writes never throw: a storage
// that refuses (full, disabled) yields nothing on read and skips the write.

export const KEYS = Object.freeze({
  lang: 'fz_lang',
  font: 'fz_set_font',
  autonomous: 'fz_set_autonomous',
  autoApprove: 'fz_set_autoApprove',
  sidebarCollapsed: 'fz_sb_collapsed',
  org: 'fz_org',
  ws: 'fz_ws',
  name: 'fz_name',
  email: 'fz_email',
  legacyJwt: 'fz_jwt',
  legacyJwtFallback: 'fz_jwt_plaintext_fallback',
  jwtBackend: 'fz_jwt_backend',
  collapsedSections: 'fz_convo_collapsed',
  orgPosPrefix: 'fz_org_pos_',
  launcherPinPrefix: 'fz_launcher_pin:',
  swrPrefix: 'fz_swr_',
  draftPrefix: 'fz_draft:',
  updatePending: 'fz_update_pending',
  trayNoteShown: 'fz_tray_note_shown',
});

/** @returns {Storage|null} */
function store() {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null;
  }
}

/** @param {string} key @returns {string|null} */
export function readKey(key) {
  try {
    const s = store();
    return s ? s.getItem(key) : null;
  } catch {
    return null;
  }
}

/** @param {string} key @param {string} value @returns {boolean} whether it was written */
export function writeKey(key, value) {
  try {
    const s = store();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** @param {string} key */
export function removeKey(key) {
  try {
    const s = store();
    if (s) s.removeItem(key);
  } catch {
    /* a removal that fails leaves the key; nothing else to do */
  }
}

/** @param {string} prefix @returns {string[]} */
export function keysWithPrefix(prefix) {
  const out = [];
  try {
    const s = store();
    if (!s) return out;
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k !== null && k.startsWith(prefix)) out.push(k);
    }
  } catch {
    /* partial list is fine */
  }
  return out;
}

/** Removes every key with the prefix. @param {string} prefix */
export function removePrefix(prefix) {
  for (const k of keysWithPrefix(prefix)) removeKey(k);
}

/** Forgets the department chart's stored node positions (the chart forgets its own on the reset). */
export function forgetNodePositions() {
  removePrefix(KEYS.orgPosPrefix);
}

/** The set of collapsed conversation-list sections; anything unreadable is the empty set. */
export function readCollapsedSections() {
  const raw = readKey(KEYS.collapsedSections);
  if (!raw) return new Set();
  try {
    const v = JSON.parse(raw);
    return Array.isArray(v) ? new Set(v.filter((x) => typeof x === 'string')) : new Set();
  } catch {
    return new Set();
  }
}

/** @param {Set<string>} set */
export function writeCollapsedSections(set) {
  writeKey(KEYS.collapsedSections, JSON.stringify([...set]));
}
