// Connectors in the page: the chart's palette button and chips, the palette's data loaded with
// the department view, set-up progress from the worker channel, and the reset of everything
// connector-related when the workspace changes or the user signs out.

import { onRerender } from '../../core/i18n.js';
import { onWorkspaceReset } from '../../core/lifecycle.js';
import { onFrame } from '../../core/channel.js';
import { getViewMode, onFrameRender, onViewMode, setFrameAction } from '../../core/frame.js';
import { setChartChips } from '../chart.js';
import { closeActivationDialog, connectorProgress } from './dialog.js';
import { chipsMarkup, loadConnectorData, openPalette, redrawPalette, refreshButton, resetConnectors } from './palette.js';

let installed = false;

export function installConnectors() {
  if (installed) return;
  installed = true;
  setChartChips({ markup: chipsMarkup });
  setFrameAction('connectors', openPalette);
  onFrameRender(() => {
    refreshButton();
    if (getViewMode() === 'dept') void loadConnectorData();
  });
  onViewMode((mode) => {
    if (mode === 'dept') void loadConnectorData();
  });
  onFrame('connector_setup_progress', (f) => {
    if (typeof f.text === 'string') connectorProgress(f.text);
  });
  onRerender(redrawPalette);
  onWorkspaceReset(() => {
    closeActivationDialog();
    resetConnectors();
  });
}
