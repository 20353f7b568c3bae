// Entry module of the page.
import { moduleStart } from './boot.js';
import { installChat } from '../chat/index.js';
import { installNotifications } from './notifications.js';
import { installChart } from '../org/chart.js';
import { installMeeting } from '../chat/meeting-panel.js';
import { installDm } from '../chat/dm.js';
import { installSettings } from './settings.js';
import { installEmbed } from './embed.js';
import { installOrgChat } from '../chat/orgchat-view.js';
import { installConnectors } from '../connectors/index.js';

installChat();
installNotifications();
installChart();
installMeeting();
installDm();
installSettings();
installEmbed();
installOrgChat();
installConnectors();
moduleStart();
