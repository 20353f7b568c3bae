// Whether the window is in front of the user: the page visible and focused. While it is not,
// what only the eye needs rests: the root element carries `page-inactive`, which pauses every
// animation (style.css), and animation-frame work (reveals, live bubbles) waits by itself
// because a hidden page gets no frames. Keep-alive and polls that feed badges are not affected.

let watching = false;

function update(/** @type {Event} */ e) {
  const focused = e?.type === 'blur' ? false : e?.type === 'focus' ? true : document.hasFocus();
  const active = document.visibilityState === 'visible' && focused;
  document.documentElement.classList.toggle('page-inactive', !active);
}

/** Starts following visibility and focus. Idempotent. */
export function watchPageActivity() {
  if (watching) return;
  watching = true;
  document.addEventListener('visibilitychange', update);
  window.addEventListener('focus', update);
  window.addEventListener('blur', update);
  update(/** @type {any} */ (null));
}

/**
 * Runs `fn` every `ms` milliseconds while the page is visible. Hidden, the timer stops; shown
 * again, `fn` runs at once (what was missed is fetched then) and the timer starts anew. For
 * polls that only feed what is on screen; the returned function stops it for good.
 * @param {() => void} fn @param {number} ms @returns {() => void}
 */
export function everyWhileVisible(fn, ms) {
  /** @type {ReturnType<typeof setInterval> | null} */
  let timer = null;
  const start = () => {
    if (timer === null) timer = setInterval(fn, ms);
  };
  const stop = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const onChange = () => {
    if (document.visibilityState === 'hidden') stop();
    else if (timer === null) {
      fn();
      start();
    }
  };
  document.addEventListener('visibilitychange', onChange);
  if (document.visibilityState !== 'hidden') start();
  return () => {
    stop();
    document.removeEventListener('visibilitychange', onChange);
  };
}
