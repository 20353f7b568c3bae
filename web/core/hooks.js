// Where features meet without importing each other: one feature offers or announces something
// here, another takes it up, and neither names the other's module. The view hooks of the frame
// (`onFrameRender`, `onViewMode`, `onFrameLeave`, `setFrameAction`) work the same way.

/** @typedef {{id: string, name: string}} DepartmentRef */

/** @type {(dept: DepartmentRef) => void} */
let prefill = () => {};

/**
 * The composer offers its pre-fill: address a department in the text area (and show the chat).
 * @param {(dept: DepartmentRef) => void} fn
 */
export function offerComposerPrefill(fn) {
  prefill = fn;
}

/** Pre-fills the composer with a department (the chart's talk button); nothing without a composer. */
export function prefillComposer(/** @type {DepartmentRef} */ dept) {
  prefill(dept);
}

/** @type {Set<(list: unknown[]) => void>} */
const departmentListeners = new Set();
/** @type {Set<() => void>} */
const structureListeners = new Set();

/** Called with the workspace's department list whenever the chart has a fresher one. */
export function onDepartments(/** @type {(list: unknown[]) => void} */ fn) {
  departmentListeners.add(fn);
  return () => departmentListeners.delete(fn);
}

/** @param {unknown[]} list the department list of the current workspace */
export function announceDepartments(list) {
  for (const fn of [...departmentListeners]) fn(list);
}

/** Called when the organisation's structure changed elsewhere (an applied proposal). */
export function onStructureChanged(/** @type {() => void} */ fn) {
  structureListeners.add(fn);
  return () => structureListeners.delete(fn);
}

export function announceStructureChanged() {
  for (const fn of [...structureListeners]) fn();
}

/** @type {((body: Blob, name: string, type: string) => Promise<{key: string, name: string, mediaType: string, size: number}>) | null} */
let uploader = null;

/** The composer offers its upload operation (to the worker) for other features' attachments. */
export function offerUpload(/** @type {NonNullable<typeof uploader>} */ fn) {
  uploader = fn;
}

/** Uploads a file with the composer's operation; rejects when none is offered. */
export function uploadAttachment(/** @type {Blob} */ body, /** @type {string} */ name, /** @type {string} */ type) {
  return uploader ? uploader(body, name, type) : Promise.reject(new Error('no upload operation'));
}
