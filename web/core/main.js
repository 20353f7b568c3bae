// Entry module of the page.
import { moduleStart } from './boot.js';

moduleStart();
