// The session's life as events: signed in, workspace switched, signed out. The modules that
// start or end a session (sign-in completion, restore, workspace switch, sign-out) do their own
// steps and then tell the subscribers; everything that keeps state of a session or a workspace
// (the account panel, the frame, the switcher, every feature) subscribes here instead of being
// called by name. This module imports nothing, so anything may subscribe without a cycle.

/**
 * @typedef {{restored: boolean, moved: boolean}} SignedIn `restored`: a stored session was
 *   resumed at start (else a sign-in completed); `moved`: that restore landed in another
 *   workspace than the stored one.
 * @typedef {{signedIn: SignedIn, workspaceSwitched: {id: string}, signedOut: {}}} Events
 * @typedef {keyof Events} EventName
 */

/** @type {{[K in EventName]: Set<(detail: Events[K]) => void>}} */
const subscribers = { signedIn: new Set(), workspaceSwitched: new Set(), signedOut: new Set() };

/**
 * @template {EventName} K
 * @param {K} event @param {(detail: Events[K]) => void} fn @returns {() => void} unsubscribe
 */
function subscribe(event, fn) {
  const set = /** @type {Set<(detail: Events[K]) => void>} */ (subscribers[event]);
  set.add(fn);
  return () => set.delete(fn);
}

/**
 * Calls every subscriber of the event in the order they subscribed; one that throws is logged
 * and does not stop the others.
 * @template {EventName} K
 * @param {K} event @param {Events[K]} detail
 */
function tell(event, detail) {
  for (const fn of [.../** @type {Set<(detail: Events[K]) => void>} */ (subscribers[event])]) {
    try {
      fn(detail);
    } catch (err) {
      console.warn(`[lifecycle] ${event} subscriber failed`, err);
    }
  }
}

/** After a sign-in completed or a stored session was resumed (the session is set, the channel not yet open). */
export const onSignedIn = (/** @type {(d: SignedIn) => void} */ fn) => subscribe('signedIn', fn);
/** After the current workspace changed (the new one is current; the old channel still open). */
export const onWorkspaceSwitched = (/** @type {(d: {id: string}) => void} */ fn) => subscribe('workspaceSwitched', fn);
/** After the session was forgotten (before the login screen shows). */
export const onSignedOut = (/** @type {() => void} */ fn) => subscribe('signedOut', fn);

/**
 * For state kept per workspace: called on a workspace switch and on sign-out.
 * @param {() => void} fn @returns {() => void} unsubscribe
 */
export function onWorkspaceReset(fn) {
  const offSwitch = onWorkspaceSwitched(() => fn());
  const offOut = onSignedOut(() => fn());
  return () => {
    offSwitch();
    offOut();
  };
}

/** @param {SignedIn} detail */
export const signedIn = (detail) => tell('signedIn', detail);
/** @param {string} [id] the workspace now current */
export const workspaceSwitched = (id = '') => tell('workspaceSwitched', { id });
export const signedOut = () => tell('signedOut', {});
