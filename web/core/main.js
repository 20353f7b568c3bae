// Entry module of the page.
import { moduleStart } from './boot.js';
import { installChat } from '../chat/index.js';

installChat();
moduleStart();
