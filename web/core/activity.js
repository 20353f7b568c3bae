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
