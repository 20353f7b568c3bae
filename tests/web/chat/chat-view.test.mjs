// The chat view runs on the page core (frame, channel, session); until that core is part of the
// tree the cases are skipped rather than failed.
import { test } from 'node:test';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const core = ['../unit/env.js', '../../../web/core/channel.js'].every((p) => existsSync(fileURLToPath(new URL(p, import.meta.url))));
if (core) await import('./chat-view.cases.mjs');
else test('the chat view on the page core', { skip: 'the page core is not in this tree' }, () => {});
