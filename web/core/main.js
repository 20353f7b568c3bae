// Entry module of the page.
import { moduleStart } from './boot.js';
import { installChat } from '../chat/index.js';
import { installMeeting } from '../chat/meeting-panel.js';

installChat();
installMeeting();
moduleStart();
