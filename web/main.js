// Entry module of the page: the one place that knows every feature. Each feature installs its
// hooks into the core (frame, channel, session lifecycle, the hooks where features meet); then
// the page starts.
import { moduleStart } from './core/boot.js';
import { installNotifications } from './core/notifications.js';
import { installSettings } from './core/settings.js';
import { installEmbed } from './core/embed.js';
import { installTooltips } from './core/tooltip.js';
import { installDesktop } from './core/desktop.js';
import { installChat } from './chat/index.js';
import { installMeeting } from './chat/meeting-panel.js';
import { installDm } from './chat/dm.js';
import { installOrgChat } from './chat/orgchat-view.js';
import { installChart } from './org/chart.js';
import { installChartGuide } from './org/chart-guide.js';
import { installConnectors } from './org/connectors/index.js';
import { installShortcuts } from './core/shortcuts.js';

installChat();
installNotifications();
installChart();
installMeeting();
installDm();
installSettings();
installEmbed();
installOrgChat();
installChartGuide();
installTooltips();
installDesktop();
installConnectors();
installShortcuts();
moduleStart();
