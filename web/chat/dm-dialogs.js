// The direct-message screen's dialogs and inline controls: new chat (direct or group), group
// members with invite and leave, group rename and picture, block confirmation and the report.

import { h } from '../core/dom.js';
import { t } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { openOverlay } from '../core/overlay.js';
import { showToast } from '../core/toast.js';
import { dmCall, q } from './dm-api.js';
import { REPORT_REASONS, renamedTitle, searchDirectory, threadName } from './dm-logic.js';
import {
  applyAvatar, applyBlocked, applyCreated, applyLeft, applyMembersAdded, applyTitle, loadDirectory, stopRenaming,
} from './dm-view.js';

/** @typedef {import('./dm-logic.js').Thread} Thread */

export const GROUP_IMAGE_MAX_BYTES = 5 * 1024 * 1024;
export const GROUP_IMAGE_SIDE = 1024;

/** @param {string} text @param {string} [cls] */
const btn = (text, cls = 'btn') => /** @type {HTMLButtonElement} */ (h('button', { type: 'button', class: cls, text }));

let titleSeq = 0;
/** A dialog title with an id for the card's label. @param {string} text */
function title(text) {
  return h('h2', { class: 'dialog-title', id: `dmdlg${++titleSeq}`, text });
}

// ---- new chat ---------------------------------------------------------------------------------

export function openNewChat() {
  openOverlay({
    kind: 'dm-new',
    label: t('dmNewChat'),
    cardClass: 'overlay-card dm-dialog',
    build(card, close) {
      const direct = btn(t('dmDirectChat'), 'btn dm-choice');
      const group = btn(t('dmGroupChat'), 'btn dm-choice');
      const cancel = btn(t('dmCancel'));
      cancel.addEventListener('click', close);
      direct.addEventListener('click', () => picker(card, close, 'direct'));
      group.addEventListener('click', () => picker(card, close, 'group'));
      card.append(title(t('dmNewChat')), h('div', { class: 'dm-choices' }, [direct, group]), h('div', { class: 'dialog-actions' }, [cancel]));
      return direct;
    },
  });
}

/**
 * The person picker of a new chat.
 * @param {HTMLElement} card @param {() => void} close @param {'direct'|'group'} mode
 */
function picker(card, close, mode) {
  const search = /** @type {HTMLInputElement} */ (h('input', { type: 'search', class: 'field', placeholder: t('dmSearchMember'), 'aria-label': t('dmSearchMember') }));
  const list = h('div', { class: 'dm-pick-list', role: mode === 'group' ? 'group' : null, 'aria-label': t('dmSearchMember') });
  const nameField = /** @type {HTMLInputElement} */ (h('input', { type: 'text', class: 'field', maxlength: '60', placeholder: t('dmGroupNamePh'), 'aria-label': t('dmGroupNamePh'), hidden: true }));
  const start = btn(t('dmStart'), 'btn primary');
  start.hidden = mode !== 'group';
  start.disabled = true;
  const cancel = btn(t('dmCancel'));
  cancel.addEventListener('click', close);
  /** @type {Set<string>} */
  const chosen = new Set();
  let busy = false;
  /** @type {Array<{userId: string, name: string, email: string}>|null} */
  let entries = null;

  const create = async (/** @type {object} */ body) => {
    if (busy) return;
    busy = true;
    start.disabled = true;
    const a = await dmCall('POST', '/api/dm/threads', body);
    close();
    if (a.ok && a.body && typeof a.body.id === 'string' && a.body.id) applyCreated(a.body.id);
  };

  const draw = () => {
    if (!entries) {
      list.replaceChildren(h('p', { class: 'dm-status', role: 'status', text: t('dmLoading') }));
      return;
    }
    const shown = searchDirectory(entries, search.value);
    if (shown.length === 0) {
      list.replaceChildren(h('p', { class: 'dm-status', text: t('dmNoResults') }));
      return;
    }
    list.replaceChildren(...shown.map((e) => {
      const on = chosen.has(e.userId);
      const row = h('button', {
        type: 'button', class: `dm-pick${on ? ' on' : ''}`, dataset: { uid: e.userId },
        'aria-pressed': mode === 'group' ? String(on) : null,
      }, [
        h('span', { class: 'dm-pick-text' }, [h('span', { class: 'dm-pick-name', text: e.name || e.email || e.userId }), h('span', { class: 'dm-pick-mail', text: e.email })]),
        mode === 'group' ? h('span', { class: 'dm-check', 'aria-hidden': 'true' }, on ? [icon('check', 16)] : []) : null,
      ]);
      row.addEventListener('click', () => {
        if (mode === 'direct') {
          create({ peerUid: e.userId });
          return;
        }
        if (chosen.has(e.userId)) chosen.delete(e.userId);
        else chosen.add(e.userId);
        nameField.hidden = chosen.size < 2;
        start.disabled = chosen.size < 2 || busy;
        draw();
        /** @type {HTMLElement|null} */ (list.querySelector(`[data-uid="${CSS.escape(e.userId)}"]`))?.focus();
      });
      return row;
    }));
  };

  start.addEventListener('click', () => {
    if (chosen.size < 2) return;
    const name = nameField.value.trim();
    create(name ? { memberUids: [...chosen], title: name } : { memberUids: [...chosen] });
  });
  search.addEventListener('input', draw);
  const heading = title(mode === 'group' ? t('dmGroupChat') : t('dmDirectChat'));
  card.replaceChildren(heading, search, list, nameField, h('div', { class: 'dialog-actions' }, [cancel, start]));
  card.setAttribute('aria-label', heading.textContent || '');
  draw();
  search.focus();
  loadDirectory().then((got) => {
    if (!card.isConnected) return;
    entries = got ?? [];
    draw();
  });
}

// ---- members ----------------------------------------------------------------------------------

/** @param {Thread} th */
export function openMembers(th) {
  openOverlay({
    kind: 'dm-members',
    label: threadName(th, t),
    cardClass: 'overlay-card dm-dialog',
    build(card, close) {
      const list = h('div', { class: 'dm-members' }, [h('p', { class: 'dm-status', role: 'status', text: t('dmLoading') })]);
      const leave = btn(t('dmLeave'), 'btn dm-danger');
      const invite = btn(t('dmInvite'));
      const closeBtn = btn(t('dmClose'), 'btn primary');
      closeBtn.addEventListener('click', close);
      /** @type {string[]|null} */
      let memberUids = null;
      let armed = false;
      let leaving = false;
      /** @type {Set<string>|null} the invite selection while inviting */
      let picking = null;

      leave.addEventListener('click', async () => {
        if (leaving) return;
        if (!armed) {
          armed = true;
          leave.textContent = t('dmLeaveConfirm');
          return;
        }
        leaving = true;
        leave.disabled = true;
        const a = await dmCall('POST', '/api/dm/threads/leave', { threadId: th.id });
        leaving = false;
        if (!a.ok) {
          leave.disabled = false;
          return;
        }
        close();
        applyLeft(th.id);
      });

      invite.addEventListener('click', async () => {
        if (picking) {
          if (picking.size === 0) return;
          const uids = [...picking];
          invite.disabled = true;
          const a = await dmCall('POST', '/api/dm/threads/invite', { threadId: th.id, memberUids: uids });
          invite.disabled = false;
          if (!a.ok) return;
          close();
          applyMembersAdded(th.id, uids.length);
          return;
        }
        invite.disabled = true;
        const dir = await loadDirectory();
        invite.disabled = false;
        if (!card.isConnected) return;
        if (!dir) {
          list.replaceChildren(h('p', { class: 'dm-status', text: t('dmLoadFail') }));
          return;
        }
        picking = new Set();
        invite.textContent = t('dmAdd');
        const have = new Set(memberUids ?? []);
        const sel = /** @type {Set<string>} */ (picking);
        const candidates = dir.filter((e) => !have.has(e.userId));
        const draw = () => list.replaceChildren(...(candidates.length ? candidates.map((e) => {
          const on = sel.has(e.userId);
          const row = h('button', { type: 'button', class: `dm-pick${on ? ' on' : ''}`, 'aria-pressed': String(on), dataset: { uid: e.userId } }, [
            h('span', { class: 'dm-pick-text' }, [h('span', { class: 'dm-pick-name', text: e.name || e.email || e.userId }), h('span', { class: 'dm-pick-mail', text: e.email })]),
            h('span', { class: 'dm-check', 'aria-hidden': 'true' }, on ? [icon('check', 16)] : []),
          ]);
          row.addEventListener('click', () => {
            if (sel.has(e.userId)) sel.delete(e.userId);
            else sel.add(e.userId);
            draw();
            /** @type {HTMLElement|null} */ (list.querySelector(`[data-uid="${CSS.escape(e.userId)}"]`))?.focus();
          });
          return row;
        }) : [h('p', { class: 'dm-status', text: t('dmNoResults') })]));
        draw();
      });

      card.append(title(threadName(th, t)), list, h('div', { class: 'dialog-actions dm-members-actions' }, [leave, h('span', { class: 'dm-head-spacer' }), invite, closeBtn]));
      dmCall('GET', `/api/dm/threads/members?thread=${q(th.id)}`).then((a) => {
        if (!card.isConnected || picking) return;
        const members = a.ok && a.body && Array.isArray(a.body.members) ? a.body.members.filter((m) => m && typeof m === 'object') : null;
        if (!members) {
          list.replaceChildren(h('p', { class: 'dm-status', text: t('dmLoadFail') }));
          return;
        }
        memberUids = members.map((m) => (typeof m.uid === 'string' ? m.uid : '')).filter(Boolean);
        list.replaceChildren(h('ul', { class: 'dm-member-list' }, members.map((m) => h('li', { text: (typeof m.name === 'string' && m.name) || (typeof m.uid === 'string' ? m.uid : '') }))));
      });
      return closeBtn;
    },
  });
}

// ---- rename and picture -----------------------------------------------------------------------

/** The head's controls while a group is renamed. @param {Thread} th @returns {HTMLElement[]} */
export function renameControls(th) {
  const field = /** @type {HTMLInputElement} */ (h('input', { type: 'text', class: 'field dm-rename', maxlength: '60', 'aria-label': t('dmRename') }));
  field.value = th.title;
  const save = btn(t('dmSave'), 'btn primary');
  const cancel = btn(t('dmCancel'));
  let busy = false;
  const doSave = async () => {
    const next = renamedTitle(field.value, th.title);
    if (!next) {
      stopRenaming();
      return;
    }
    if (busy) return;
    busy = true;
    const a = await dmCall('PATCH', '/api/dm/threads', { threadId: th.id, title: next });
    busy = false;
    if (a.ok) applyTitle(th.id, next);
  };
  save.addEventListener('click', doSave);
  cancel.addEventListener('click', () => stopRenaming());
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && !e.isComposing) {
      e.preventDefault();
      doSave();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      stopRenaming();
    }
  });
  queueMicrotask(() => {
    field.focus();
    field.select();
  });
  return [field, save, cancel];
}

/**
 * The picture to send: unchanged up to 5 MiB; larger ones scaled so that the longer side is 1024
 * pixels (never enlarged) and encoded as JPEG at 0.85. Null when it cannot be read.
 * @param {File} file @returns {Promise<Blob|null>}
 */
export async function groupImageBlob(file) {
  if (file.size <= GROUP_IMAGE_MAX_BYTES) return file;
  try {
    const bmp = await createImageBitmap(file);
    const scale = Math.min(1, GROUP_IMAGE_SIDE / Math.max(bmp.width, bmp.height));
    const canvas = document.createElement('canvas');
    canvas.width = Math.max(1, Math.round(bmp.width * scale));
    canvas.height = Math.max(1, Math.round(bmp.height * scale));
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.drawImage(bmp, 0, 0, canvas.width, canvas.height);
    return await new Promise((resolve) => canvas.toBlob((b) => resolve(b), 'image/jpeg', 0.85));
  } catch {
    return null;
  }
}

/** Asks for a picture and sends it as the group's. @param {Thread} th */
export function pickGroupImage(th) {
  const input = /** @type {HTMLInputElement} */ (h('input', { type: 'file', accept: 'image/*', hidden: true }));
  input.addEventListener('change', async () => {
    const file = input.files?.[0];
    input.remove();
    if (!file || !/^image\//.test(file.type)) return;
    const blob = await groupImageBlob(file);
    if (!blob) return;
    const form = new FormData();
    form.append('threadId', th.id);
    form.append('image', blob, file.name || 'group-avatar.jpg');
    const a = await dmCall('POST', '/api/dm/threads/image', form);
    if (a.ok && a.body && typeof a.body.avatarUrl === 'string' && a.body.avatarUrl) applyAvatar(th.id, a.body.avatarUrl);
  });
  document.body.append(input);
  input.click();
}

// ---- block and report -------------------------------------------------------------------------

/** Asks before blocking or unblocking a direct thread's peer. @param {Thread} th @param {boolean} block */
export function confirmBlock(th, block) {
  openOverlay({
    kind: 'dm-confirm',
    label: block ? t('dmBlockTitle') : t('dmUnblockTitle'),
    role: 'alertdialog',
    cardClass: 'overlay-card dm-dialog',
    build(card, close) {
      const cancel = btn(t('dmCancel'));
      const act = btn(block ? t('dmBlock') : t('dmUnblock'), block ? 'btn dm-danger-solid' : 'btn primary');
      cancel.addEventListener('click', close);
      act.addEventListener('click', async () => {
        act.disabled = true;
        const a = await dmCall('POST', '/api/dm/block', { peerUid: th.peerUid, blocked: block });
        close();
        if (!a.ok) {
          showToast(t('dmBlockFail'));
          return;
        }
        applyBlocked(th.peerUid, block);
      });
      card.append(title(block ? t('dmBlockTitle') : t('dmUnblockTitle')), h('p', { class: 'dialog-desc', text: block ? t('dmBlockBody') : t('dmUnblockBody') }), h('div', { class: 'dialog-actions' }, [cancel, act]));
      return cancel;
    },
  });
}

/**
 * The report dialog for a message (`messageId`, with its sender as `peerUid`) or a peer.
 * @param {{messageId?: string, peerUid: string}} target
 */
export function openReport(target) {
  let sending = false;
  /** @type {HTMLElement|null} */
  let backdrop = null;
  // While the report is sent the dialog cannot be dismissed: a click on the backdrop is held
  // here, before the overlay's own handler sees it.
  const guard = (/** @type {Event} */ e) => {
    if (sending && e.target === backdrop) e.stopPropagation();
  };
  document.addEventListener('click', guard, true);
  const o = openOverlay({
    kind: 'dm-report',
    label: t('dmReportTitle'),
    cardClass: 'overlay-card dm-dialog',
    onEscape: (close) => {
      if (!sending) close();
    },
    onClose: () => document.removeEventListener('click', guard, true),
    build(card, close) {
      const name = `dmreason${++titleSeq}`;
      const heading = title(t('dmReportTitle'));
      const radios = REPORT_REASONS.map(([value, key]) =>
        h('label', { class: 'dm-reason' }, [h('input', { type: 'radio', name, value }), h('span', { text: t(key) })]));
      const group = h('div', { class: 'dm-reasons', role: 'radiogroup', 'aria-labelledby': heading.id }, radios);
      const detail = /** @type {HTMLTextAreaElement} */ (h('textarea', { class: 'field dm-detail', maxlength: '500', rows: '3', placeholder: t('dmReportDetail'), 'aria-label': t('dmReportDetail') }));
      const cancel = btn(t('dmCancel'));
      const send = btn(t('dmReport'), 'btn dm-danger-solid');
      send.disabled = true;
      const chosen = () => /** @type {HTMLInputElement|null} */ (group.querySelector('input:checked'))?.value ?? '';
      group.addEventListener('change', () => {
        send.disabled = sending || !chosen();
      });
      cancel.addEventListener('click', () => {
        if (!sending) close();
      });
      send.addEventListener('click', async () => {
        const reason = chosen();
        if (!reason || sending) return;
        sending = true;
        send.disabled = cancel.disabled = true;
        const body = target.messageId
          ? { messageId: target.messageId, reason, detail: detail.value }
          : { peerUid: target.peerUid, reason, detail: detail.value };
        const a = await dmCall('POST', '/api/dm/report', body);
        sending = false;
        cancel.disabled = false;
        send.disabled = !chosen();
        if (!a.ok) {
          showToast(a.status === 429 ? t('dmReportRateLimited') : t('dmReportFail'));
          return;
        }
        const uid = a.body && typeof a.body.targetUid === 'string' && a.body.targetUid ? a.body.targetUid : target.peerUid;
        close();
        showToast(t('dmReportDone'));
        if (uid) applyBlocked(uid, true);
      });
      card.append(
        heading,
        h('p', { class: 'dialog-desc', text: t('dmReportBody') }),
        group,
        detail,
        h('p', { class: 'dm-note', text: t('dmReportAutoBlock') }),
        h('div', { class: 'dialog-actions' }, [cancel, send]),
      );
      return /** @type {HTMLElement} */ (radios[0].querySelector('input'));
    },
  });
  backdrop = o ? o.backdrop : null;
}
