// Rules of the organisation-design chat that need no DOM: reading the assistant's structure and
// edit proposals, the indent of a proposed department, the conversation identifier, the bold-only
// text of the messages, the progress labels, and which native command applies a proposal.

export const ONBOARDING_DEPT = '__onboarding__';
export const MAX_DEPARTMENTS = 12;
export const MAX_AGENTS = 4;
export const MAX_EDITS = 24;
export const MAX_STEPS = 5;
export const RETRY_DELAYS = Object.freeze([1000, 3000, 7000]);
export const STREAM_TIMEOUT_MS = 30000;
export const KEEPALIVE_MS = 15000;
/** How close to the bottom the list counts as pinned there, in pixels. */
export const PIN_SLACK_PX = 24;
/** Indent of a proposed department per ancestor, in pixels. */
export const INDENT_PX = 16;

const EDIT_OPS = new Set(['rename', 'move', 'delete']);

/** @param {unknown} v */
const str = (v) => (typeof v === 'string' ? v : '');
/** @param {unknown} v */
const idOrNull = (v) => (typeof v === 'string' ? v : null);
/** @param {unknown} v @returns {v is Record<string, any>} */
const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/**
 * @typedef {{name: string, prompt: string}} ProposedAgent
 * @typedef {{tempId: string|null, name: string, parentTempId: string|null, leadPrompt: string,
 *            agents: ProposedAgent[]}} ProposedDepartment
 * @typedef {{industry: string, departments: ProposedDepartment[]}} StructureProposal
 * @typedef {{op: 'rename'|'move'|'delete', deptId: string, deptName: string, newName?: string,
 *            newParentId?: string}} DeptEdit
 */

/**
 * The structure proposal of an `onboarding_proposal` frame (its `proposal` field, else the frame
 * itself): missing or mistyped texts become empty (identifiers none), entries beyond 12
 * departments and 4 agents each are dropped. None when no department remains.
 * @param {unknown} frame @returns {StructureProposal|null}
 */
export function readStructureProposal(frame) {
  if (!isObject(frame)) return null;
  const p = isObject(frame.proposal) ? frame.proposal : frame;
  if (!Array.isArray(p.departments)) return null;
  const departments = p.departments.slice(0, MAX_DEPARTMENTS).filter(isObject).map((d) => ({
    tempId: idOrNull(d.tempId),
    name: str(d.name),
    parentTempId: idOrNull(d.parentTempId),
    leadPrompt: str(d.leadPrompt),
    agents: (Array.isArray(d.agents) ? d.agents : []).slice(0, MAX_AGENTS).filter(isObject)
      .map((a) => ({ name: str(a.name), prompt: str(a.prompt) })),
  }));
  if (departments.length === 0) return null;
  return { industry: str(p.industry), departments };
}

/**
 * The edit list of an `onboarding_edit_proposal` frame (`edits`, else `proposal.edits`): of its
 * first 24 entries those with a known operation and a department identifier. None when no entry
 * is valid.
 * @param {unknown} frame @returns {{edits: DeptEdit[]}|null}
 */
export function readEditProposal(frame) {
  if (!isObject(frame)) return null;
  const list = Array.isArray(frame.edits) ? frame.edits : isObject(frame.proposal) && Array.isArray(frame.proposal.edits) ? frame.proposal.edits : null;
  if (!list) return null;
  /** @type {DeptEdit[]} */
  const edits = [];
  for (const e of list.slice(0, MAX_EDITS)) {
    if (!isObject(e) || !EDIT_OPS.has(e.op) || typeof e.deptId !== 'string' || e.deptId === '') continue;
    /** @type {DeptEdit} */
    const edit = { op: e.op, deptId: e.deptId, deptName: str(e.deptName) };
    if (typeof e.newName === 'string') edit.newName = e.newName;
    if (typeof e.newParentId === 'string') edit.newParentId = e.newParentId;
    edits.push(edit);
  }
  return edits.length ? { edits } : null;
}

/**
 * How many ancestors each proposed department has inside the proposal: parents are followed by
 * `parentTempId` until a parent is missing or a department comes round again (a cycle ends).
 * @param {ProposedDepartment[]} departments @returns {number[]}
 */
export function ancestorCounts(departments) {
  /** @type {Map<string, number>} */
  const byTemp = new Map();
  departments.forEach((d, i) => {
    if (d.tempId !== null && !byTemp.has(d.tempId)) byTemp.set(d.tempId, i);
  });
  return departments.map((d, i) => {
    const seen = new Set([i]);
    let n = 0;
    let parent = d.parentTempId;
    while (parent !== null && byTemp.has(parent)) {
      const j = /** @type {number} */ (byTemp.get(parent));
      if (seen.has(j)) break;
      seen.add(j);
      n += 1;
      parent = departments[j].parentTempId;
    }
    return n;
  });
}

/**
 * A message text as runs of plain and bold text: text between double asterisks is bold, an
 * unpaired pair of asterisks is dropped, nothing else is formatting.
 * @param {string} text @returns {{text: string, bold: boolean}[]}
 */
export function boldRuns(text) {
  const parts = String(text).split('**');
  /** @type {{text: string, bold: boolean}[]} */
  const runs = [];
  parts.forEach((part, i) => {
    // An odd part is bold when a closing pair follows it; the last odd part has none.
    const bold = i % 2 === 1 && i < parts.length - 1;
    if (!part) return;
    const prev = runs[runs.length - 1];
    if (prev && prev.bold === bold) prev.text += part;
    else runs.push({ text: part, bold });
  });
  return runs;
}

/** "ob-" and 8 random base-36 characters. @param {() => number} [random] */
export function newConversationId(random = Math.random) {
  let s = '';
  for (let i = 0; i < 8; i++) s += Math.floor(random() * 36).toString(36);
  return `ob-${s}`;
}

/**
 * The progress label of an `agent_step` frame: the first of `text`, `label`, `step`, `status`
 * that is present, when it is a text with content; trimmed. Otherwise none.
 * @param {Record<string, any>} frame @returns {string|null}
 */
export function stepLabel(frame) {
  for (const k of ['text', 'label', 'step', 'status']) {
    if (frame[k] === undefined || frame[k] === null) continue;
    const v = frame[k];
    return typeof v === 'string' && v.trim() ? v.trim() : null;
  }
  return null;
}

/** The steps with a new label, keeping the last five. @param {string[]} steps @param {string} label */
export function pushStep(steps, label) {
  return [...steps, label].slice(-MAX_STEPS);
}

/**
 * The native command that applies a proposal, with its arguments.
 * @param {'structure'|'edits'} kind
 * @param {StructureProposal|{edits: DeptEdit[]}} proposal
 * @param {{jwt: string, orgId: string}} session
 * @returns {{cmd: string, args: Record<string, any>}}
 */
export function applyCommand(kind, proposal, session) {
  if (kind === 'structure') return { cmd: 'provision_org', args: { jwt: session.jwt, orgId: session.orgId, proposal } };
  return { cmd: 'apply_org_edits', args: { jwt: session.jwt, orgId: session.orgId, edits: /** @type {{edits: DeptEdit[]}} */ (proposal).edits } };
}

/**
 * What an apply's answer means: null for success, else the error text to show. A result whose
 * `ok` is false failed with its `error` (a generic word when it names none).
 * @param {unknown} result @returns {string|null}
 */
export function applyFailure(result) {
  if (isObject(result) && result.ok === false) return typeof result.error === 'string' && result.error ? result.error : 'request_failed';
  return null;
}

/** Whether a scroll box is within 24 px of its bottom. */
export function pinnedToBottom(scrollTop, clientHeight, scrollHeight) {
  return scrollHeight - (scrollTop + clientHeight) <= PIN_SLACK_PX;
}
