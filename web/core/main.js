// Entry module of the page.
import { moduleStart } from './boot.js';
import { installChat } from '../chat/index.js';
import { installChart } from '../org/chart.js';

installChat();
installChart();
moduleStart();
