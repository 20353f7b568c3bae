// Mounts both canvas controllers as the chart does, every callback recorded in `calls` as
// [name, ...arguments]. Shared by the jsdom tests and the fixture page in Chromium.
import { createPanZoom } from '../../../web/org/pan-zoom.js';
import { createInteractions } from '../../../web/org/interactions.js';

const CALLBACKS = ['onSelect', 'onTalkToDept', 'onOpenAiSetup', 'onConnect', 'onDetach', 'onDeptPrompt',
  'onAgentPrompt', 'onToggleSubtreeRead', 'onNodeMove', 'onPositionSave'];

/**
 * @param {HTMLElement} viewport @param {HTMLElement} canvas
 * @param {object} [opts] interaction options over the defaults (a manager's chart)
 * @param {object} [panZoomOpts]
 */
export function mountControllers(viewport, canvas, opts = {}, panZoomOpts = {}) {
  /** @type {Array<[string, ...any[]]>} */
  const calls = [];
  const pz = createPanZoom(viewport, canvas, panZoomOpts);
  const ui = createInteractions({
    viewport,
    canvas,
    clientToCanvas: pz.clientToCanvas,
    handlesEnabled: true,
    canManageMembers: true,
    subtreeReadLabel: 'Allow viewing sub-departments',
    labels: { aiSetup: 'AI department setup', talk: 'Talk to this department' },
    ...Object.fromEntries(CALLBACKS.map((n) => [n, (...args) => calls.push([n, ...args])])),
    ...opts,
  });
  return { pz, ui, calls };
}
