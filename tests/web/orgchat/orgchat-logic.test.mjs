// The organisation-design chat's rules: reading proposals, indents, bold text, step labels,
// the conversation identifier and what an apply calls and means.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  readStructureProposal, readEditProposal, ancestorCounts, boldRuns, stepLabel, pushStep, newConversationId,
  applyCommand, applyFailure, pinnedToBottom,
} from '../../../web/chat/orgchat-logic.js';

const dept = (i, extra = {}) => ({ tempId: `t${i}`, name: `D${i}`, parentTempId: null, leadPrompt: `p${i}`, agents: [], ...extra });

describe('structure proposals', () => {
  test('limits: 15 departments give 12, 6 agents count 4', () => {
    const agents = Array.from({ length: 6 }, (_, i) => ({ name: `a${i}`, prompt: `q${i}` }));
    const p = readStructureProposal({ type: 'onboarding_proposal', proposal: { industry: 'IT', departments: Array.from({ length: 15 }, (_, i) => dept(i, { agents })) } });
    assert.equal(p.departments.length, 12);
    assert.equal(p.departments[11].name, 'D11');
    assert.deepEqual(p.departments[0].agents.map((a) => a.name), ['a0', 'a1', 'a2', 'a3']);
  });

  test('mistyped fields become empty texts or none; the frame itself may carry the structure', () => {
    const p = readStructureProposal({
      type: 'onboarding_proposal',
      industry: 7,
      departments: [{ tempId: 3, name: null, parentTempId: {}, leadPrompt: ['x'], agents: [{ name: 1 }, 'junk'], extra: '<b>' }],
    });
    assert.deepEqual(p, { industry: '', departments: [{ tempId: null, name: '', parentTempId: null, leadPrompt: '', agents: [{ name: '', prompt: '' }] }] });
  });

  for (const [name, frame] of [
    ['no departments', { proposal: { industry: 'x', departments: [] } }],
    ['departments not a list', { proposal: { departments: 'x' } }],
    ['only junk entries', { departments: [null, 3, 'x'] }],
    ['not an object', 'text'],
  ]) {
    test(`${name} is no proposal`, () => assert.equal(readStructureProposal(frame), null));
  }
});

describe('edit proposals', () => {
  const cases = [
    { name: 'only merges', frame: { edits: [{ op: 'merge', deptId: 'd1', deptName: 'A' }] }, want: null },
    {
      name: 'unknown ops and missing identifiers are skipped; optional fields kept when texts',
      frame: { edits: [{ op: 'rename', deptId: 'd1', deptName: 'A', newName: 'B' }, { op: 'delete', deptId: '' }, { op: 'move', deptName: 'X' }, { op: 'move', deptId: 'd2', newParentId: 5 }] },
      want: [{ op: 'rename', deptId: 'd1', deptName: 'A', newName: 'B' }, { op: 'move', deptId: 'd2', deptName: '' }],
    },
    { name: 'read from proposal.edits', frame: { proposal: { edits: [{ op: 'delete', deptId: 'd3', deptName: 'C' }] } }, want: [{ op: 'delete', deptId: 'd3', deptName: 'C' }] },
    {
      name: 'only the first 24 entries are examined',
      frame: { edits: [...Array.from({ length: 24 }, () => ({ op: 'merge', deptId: 'x' })), { op: 'delete', deptId: 'late' }] },
      want: null,
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const got = readEditProposal({ type: 'onboarding_edit_proposal', ...c.frame });
      assert.deepEqual(got === null ? null : got.edits, c.want);
    });
  }
});

describe('indent of proposed departments', () => {
  test('chains, missing parents and cycles all end', () => {
    const list = [
      dept(0),
      dept(1, { parentTempId: 't0' }),
      dept(2, { parentTempId: 't1' }),
      dept(3, { parentTempId: 'nope' }),
      dept(4, { parentTempId: 't5' }),
      dept(5, { parentTempId: 't4' }),
      dept(6, { parentTempId: 't6' }),
      dept(7, { tempId: null, parentTempId: 't2' }),
    ];
    assert.deepEqual(ancestorCounts(list), [0, 1, 2, 0, 1, 1, 0, 3]);
  });
});

describe('message text', () => {
  const cases = [
    ['plain', [{ text: 'plain', bold: false }]],
    ['a **b** c', [{ text: 'a ', bold: false }, { text: 'b', bold: true }, { text: ' c', bold: false }]],
    ['x **y', [{ text: 'x y', bold: false }]],
    ['**a** and **b** **c', [{ text: 'a', bold: true }, { text: ' and ', bold: false }, { text: 'b', bold: true }, { text: ' c', bold: false }]],
    ['<i>**&**</i>', [{ text: '<i>', bold: false }, { text: '&', bold: true }, { text: '</i>', bold: false }]],
    ['`code` # no', [{ text: '`code` # no', bold: false }]],
  ];
  for (const [input, want] of cases) test(JSON.stringify(input), () => assert.deepEqual(boldRuns(input), want));
});

describe('steps, identifiers, applying', () => {
  test('step labels: the first present field, trimmed, blank none', () => {
    assert.equal(stepLabel({ label: '  분석 중 ', step: 'x' }), '분석 중');
    assert.equal(stepLabel({ text: '   ', label: 'x' }), null);
    assert.equal(stepLabel({ status: 3 }), null);
    assert.equal(stepLabel({}), null);
    let steps = [];
    for (const s of ['1', '2', '3', '4', '5', '6']) steps = pushStep(steps, s);
    assert.deepEqual(steps, ['2', '3', '4', '5', '6']);
  });

  test('conversation identifiers are "ob-" and 8 base-36 characters', () => {
    assert.match(newConversationId(), /^ob-[0-9a-z]{8}$/);
    assert.equal(newConversationId(() => 0.9999), 'ob-zzzzzzzz');
  });

  test('the command an apply makes and what its answer means', () => {
    const s = { jwt: 'j', orgId: 'ws' };
    const p = { industry: 'x', departments: [dept(0)] };
    assert.deepEqual(applyCommand('structure', p, s), { cmd: 'provision_org', args: { jwt: 'j', orgId: 'ws', proposal: p } });
    const e = { edits: [{ op: 'delete', deptId: 'd', deptName: 'D' }] };
    assert.deepEqual(applyCommand('edits', e, s), { cmd: 'apply_org_edits', args: { jwt: 'j', orgId: 'ws', edits: e.edits } });
    assert.equal(applyFailure({ ok: true, created: 2 }), null);
    assert.equal(applyFailure({ created: 2 }), null, 'a result without ok succeeds');
    assert.equal(applyFailure(null), null);
    assert.equal(applyFailure({ ok: false, error: 'edit 1: department_not_found d9' }), 'edit 1: department_not_found d9');
    assert.equal(applyFailure({ ok: false }), 'request_failed');
  });

  test('pinned to the bottom within 24 px', () => {
    assert.equal(pinnedToBottom(100, 400, 524), true);
    assert.equal(pinnedToBottom(100, 400, 525), false);
  });
});
