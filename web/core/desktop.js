// What the desktop shows of the page: the unread total on the tray icon and the launcher, the
// page's language for spelling checks (see shell.js), links of the app's scheme, which the
// shell hands over once the page says it listens, and the pause of desktop notices. Failures are ignored: the
// desktop's part is a convenience, and tessel-cli's transport has no desktop at all.

import { invoke } from './bridge.js';
import { onUnreadTotal, resetUnread } from './unread.js';
import { onWorkspaceReset } from './lifecycle.js';
import { installAppLinks } from './app-links.js';
import { installNoticePause } from './notice-pause.js';

/** @param {string} cmd @param {object} args */
function tell(cmd, args) {
  invoke(cmd, args).catch(() => {});
}

let installed = false;

export function installDesktop() {
  if (installed) return;
  installed = true;
  onUnreadTotal((count) => tell('desktop_set_unread', { count }));
  onWorkspaceReset(resetUnread);
  installAppLinks();
  installNoticePause();
  // Links that came while the page was starting wait in the shell until it hears this.
  tell('desktop_links_ready', {});
}
