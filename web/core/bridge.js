// The one way the page reaches native code: a named command with a JSON object of arguments.
// The shell's bootstrap provides `globalThis.tesselShell.invoke`; the promise resolves with the
// command's JSON value or rejects with its failure text (a plain string).

/**
 * @param {string} cmd
 * @param {Record<string, unknown>} [args]
 * @returns {Promise<any>}
 */
export function invoke(cmd, args = {}) {
  const shell = /** @type {any} */ (globalThis).tesselShell;
  if (!shell || typeof shell.invoke !== 'function') {
    return Promise.reject('bridge_unavailable');
  }
  try {
    return Promise.resolve(shell.invoke(cmd, args));
  } catch (err) {
    return Promise.reject(String(err));
  }
}
