// Unsent composer text, kept per conversation in local storage so that it survives switching
// conversations and a restart: the agent chat keeps one per conversation (and one for the new,
// not yet created chat), the direct messages one per thread. A draft goes when its message is
// sent (the caller writes the empty text) and at sign-out (`clearDrafts`). Storage that refuses
// a write loses only the copy: the composer still holds the text.

import { KEYS, readKey, writeKey, removeKey, removePrefix } from './storage.js';

/** A draft longer than this is not kept (the composer still holds it). */
export const DRAFT_MAX = 100000;

/** @typedef {'chat'|'dm'} DraftKind */

/**
 * The storage key of one draft: workspace, kind and conversation (empty for a new chat).
 * @param {string} workspace @param {DraftKind} kind @param {string} id
 */
export function draftKey(workspace, kind, id) {
  return `${KEYS.draftPrefix}${encodeURIComponent(workspace)}:${kind}:${encodeURIComponent(id || '')}`;
}

/** @param {string} workspace @param {DraftKind} kind @param {string} id @returns {string} */
export function readDraft(workspace, kind, id) {
  if (!workspace) return '';
  return readKey(draftKey(workspace, kind, id)) || '';
}

/**
 * Keeps the text as the draft (blank text removes it).
 * @param {string} workspace @param {DraftKind} kind @param {string} id @param {string} text
 */
export function writeDraft(workspace, kind, id, text) {
  if (!workspace) return;
  const key = draftKey(workspace, kind, id);
  if (!text || !text.trim() || text.length > DRAFT_MAX) removeKey(key);
  else writeKey(key, text);
}

/** Forgets every draft of every workspace (sign-out). */
export function clearDrafts() {
  removePrefix(KEYS.draftPrefix);
}
