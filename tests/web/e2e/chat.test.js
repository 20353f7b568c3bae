// The chat end to end runs on the page core's harness; until that is part of the tree the suite
// is skipped rather than failed.
import { test } from 'node:test';
import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const core = ['./harness.js', '../../../web/core/channel.js'].every((p) => existsSync(fileURLToPath(new URL(p, import.meta.url))));
if (core) await import('./chat.cases.js');
else test('the agent chat end to end', { skip: 'the page core is not in this tree' }, () => {});
