// The settings page: a full-window layer opened from the account panel with the two agent
// switches, the language menu, the font size, the pause of desktop notices, the desktop's lines,
// the versions, the launcher update button and, when an update is known, the update row. It also installs the update prompt's triggers.

import { h, appRoot } from './dom.js';
import { icon } from './icons.js';
import { LANGS, LANG_LABELS, chooseLang, getLang, onRerender, t } from './i18n.js';
import { openOverlay, closeOverlay, getOverlay, isOverlayOpen } from './overlay.js';
import { KEYS, readKey, writeKey } from './storage.js';
import { isAutoApprove, isAutonomous } from './flags.js';
import { getAppVersion, getLauncher, getOrgId } from './session.js';
import { onWorkspaceReset } from './lifecycle.js';
import { onFrame, onLauncherChange, sendFrame } from './channel.js';
import { setOpenSettings } from './account-panel.js';
import { invoke } from './bridge.js';
import { showToast } from './toast.js';
import { serviceOrigin } from './config.js';
import { desktopSpelling, desktopTray, onDesktopChange, shellPlatform } from './shell.js';
import { chooseNoticePause, noticePause, onNoticePause, refreshNoticePause } from './notice-pause.js';
import {
  FONT_SIZES,
  NOTICE_PAUSES,
  isFontSelected,
  launcherView,
  noticePauseLine,
  parseFontScale,
  platformText,
  progressText,
  spellingText,
  startAtLoginTexts,
  updateRowView,
} from './settings-logic.js';
import { checkForUpdate, installUpdate, onUpdateChange, startUpdateChecks, updateState } from './update.js';

export { setOnboardingStreaming } from './update.js';

const KIND = 'settings';

/** Set when opening the download page failed after a press of the reinstall row. */
let openFailed = false;

/** @returns {HTMLElement|null} the page's card while it is open */
function pageEl() {
  const o = getOverlay(KIND);
  return o ? o.card : null;
}

export function isSettingsOpen() {
  return isOverlayOpen(KIND);
}

/** Removes the page at once. */
export function closeSettings() {
  closeOverlay(KIND);
}

/**
 * @param {string} id @param {string} titleKey @param {string} descKey @param {boolean} on
 * @param {(on: boolean) => void} onChange
 */
function switchRow(id, titleKey, descKey, on, onChange) {
  const input = /** @type {HTMLInputElement} */ (
    h('input', { type: 'checkbox', role: 'switch', id, class: 'switch', 'aria-labelledby': `${id}-title`, 'aria-describedby': `${id}-desc` })
  );
  input.checked = on;
  input.addEventListener('change', () => onChange(input.checked));
  return h('div', { class: 'settings-card' }, [
    h('div', { class: 'switch-row' }, [
      h('label', { class: 'switch-text', for: id }, [
        h('span', { class: 'switch-title', id: `${id}-title`, 'data-i18n': titleKey, text: t(titleKey) }),
        h('span', { class: 'switch-desc', id: `${id}-desc`, 'data-i18n': descKey, text: t(descKey) }),
      ]),
      input,
    ]),
  ]);
}

/** @param {string} id @param {string} key */
function sectionHead(id, key) {
  return h('h2', { class: 'settings-section', id, 'data-i18n': key, text: t(key) });
}

function languageCard() {
  return h(
    'div',
    { class: 'settings-card lang-list', role: 'group', 'aria-labelledby': 'set-sec-language' },
    LANGS.map((code) =>
      h('button', { type: 'button', class: 'lang-row', lang: code, dataset: { lang: code }, on: { click: () => pickLanguage(code) } }, [
        h('span', { class: 'lang-label', text: LANG_LABELS[code] }),
        h('span', { class: 'lang-check' }, [icon('check', 18)]),
      ]),
    ),
  );
}

function fontControl() {
  return h(
    'div',
    { class: 'segmented', role: 'group', 'aria-labelledby': 'set-sec-font' },
    FONT_SIZES.map(({ key, value }) =>
      h('button', { type: 'button', class: 'seg-item', dataset: { scale: String(value) }, 'data-i18n': key, text: t(key), on: { click: () => pickFont(value) } }),
    ),
  );
}

/** The pause of desktop notices: what is in force, and the choices. */
function pauseCard() {
  const choices = NOTICE_PAUSES.map(({ choice, key }) =>
    h('button', { type: 'button', class: 'pause-item', dataset: { pause: choice }, 'data-i18n': key, text: t(key), on: { click: () => pickPause(choice) } }),
  );
  const resume = h('button', { type: 'button', class: 'btn', id: 'set-pause-resume', 'data-i18n': 'noticesResume', text: t('noticesResume'), on: { click: () => pickPause('resume') } });
  return h('div', { class: 'settings-card pause-card' }, [
    h('p', { class: 'pause-status', id: 'set-pause-status', role: 'status' }),
    h('p', { class: 'switch-desc', id: 'set-pause-desc', 'data-i18n': 'noticesPauseDesc', text: t('noticesPauseDesc') }),
    h('div', { class: 'segmented', role: 'group', 'aria-labelledby': 'set-sec-pause', 'aria-describedby': 'set-pause-desc' }, choices),
    resume,
  ]);
}

/** @param {'hour'|'morning'|'manual'|'resume'} choice */
function pickPause(choice) {
  chooseNoticePause(choice).catch(() => showToast(t('noticesPauseFailed')));
}

/** Shows the pause in force (as the shell last said) and marks its choice, when the page is open. */
function refreshPause() {
  const page = pageEl();
  if (!page) return;
  const pause = noticePause();
  const line = noticePauseLine(pause, Date.now());
  const status = page.querySelector('#set-pause-status');
  if (status) {
    const params = line.tomorrow && line.params ? { time: t('noticesPauseTomorrow', line.params) } : line.params;
    status.textContent = t(line.key, params);
    status.classList.toggle('paused', line.key !== 'noticesOn');
  }
  const on = line.key !== 'noticesOn';
  for (const b of /** @type {NodeListOf<HTMLElement>} */ (page.querySelectorAll('[data-pause]'))) {
    b.classList.toggle('selected', on && b.dataset.pause === pause.kind);
    b.setAttribute('aria-pressed', String(on && b.dataset.pause === pause.kind));
  }
  const resume = /** @type {HTMLElement|null} */ (page.querySelector('#set-pause-resume'));
  if (resume) resume.hidden = !on;
}

/** @param {HTMLElement} card */
function build(card) {
  card.setAttribute('data-i18n-label', 'settings');
  const back = h(
    'button',
    { type: 'button', class: 'icon-btn settings-back', title: t('settingsBackTitle'), 'aria-label': t('settingsBackTitle'), 'data-i18n-title': 'settingsBackTitle', 'data-i18n-label': 'settingsBackTitle', on: { click: closeSettings } },
    [icon('back')],
  );
  const launcherBtn = h('button', { type: 'button', id: 'set-launcher-update', class: 'btn', 'data-i18n': 'launcherUpdateBtn', text: t('launcherUpdateBtn'), on: { click: requestLauncherUpdate } });
  card.replaceChildren(
    h('header', { class: 'settings-head' }, [back, h('h1', { class: 'settings-title', id: 'set-title', 'data-i18n': 'settings', text: t('settings') })]),
    h('div', { class: 'settings-body' }, [
      h('section', { 'aria-labelledby': 'set-sec-autonomous' }, [
        sectionHead('set-sec-autonomous', 'autonomousSection'),
        switchRow('set-autonomous', 'autonomousTitle', 'autonomousDescChat', isAutonomous(), (on) => setFlag('set_autonomous', KEYS.autonomous, on)),
      ]),
      h('section', { 'aria-labelledby': 'set-sec-language' }, [sectionHead('set-sec-language', 'language'), languageCard()]),
      h('section', { 'aria-labelledby': 'set-sec-font' }, [sectionHead('set-sec-font', 'fontSize'), fontControl()]),
      h('section', { 'aria-labelledby': 'set-sec-approval' }, [
        sectionHead('set-sec-approval', 'approvalTitle'),
        switchRow('set-autoapprove', 'autoApprove', 'autoApproveDescChat', isAutoApprove(), (on) => setFlag('set_auto_approve', KEYS.autoApprove, on)),
      ]),
      h('section', { 'aria-labelledby': 'set-sec-pause' }, [sectionHead('set-sec-pause', 'noticesPauseTitle'), pauseCard()]),
      h('section', { 'aria-labelledby': 'set-sec-desktop' }, [
        sectionHead('set-sec-desktop', 'desktopSection'),
        switchRow('set-autostart', 'startAtLoginTitle', 'startAtLoginWindowDesc', false, setAutostart),
        h('p', { class: 'settings-spelling', id: 'set-spelling', role: 'status' }),
      ]),
      h('div', { class: 'settings-versions' }, [
        h('div', { class: 'settings-version', id: 'set-appver' }),
        h('div', { class: 'settings-version', id: 'set-launcher' }),
        launcherBtn,
      ]),
    ]),
  );
  return back;
}

/** Opens the settings page; does nothing when it is open. */
export function openSettings() {
  if (isSettingsOpen()) return;
  openFailed = false;
  const o = openOverlay({
    kind: KIND,
    label: t('settings'),
    parent: appRoot(),
    backdropClass: 'settings-layer',
    cardClass: 'settings-page',
    closeDelay: 0,
    ifOpen: 'keep',
    build,
  });
  if (!o) return;
  refreshLanguageMarks();
  refreshFontMarks();
  refreshVersions();
  refreshLauncherLine();
  refreshUpdateRow();
  refreshAutostart();
  refreshSpelling();
  refreshPause();
  refreshNoticePause();
}

/** The spelling line: the dictionary the desktop uses for the page's language, when it says. */
function refreshSpelling() {
  const line = pageEl()?.querySelector('#set-spelling');
  if (!line) return;
  const { dictionary, answered } = desktopSpelling();
  const view = spellingText(dictionary, getLang(), answered);
  line.textContent = view ? t(view.key, view.params) : '';
}

/** The start-at-login switch promises the tray only where the desktop has one. */
function refreshStartAtLoginTexts() {
  desktopTray().then(({ tray }) => {
    const page = pageEl();
    if (!page) return;
    const keys = startAtLoginTexts(tray);
    for (const [id, key] of [['#set-autostart-title', keys.title], ['#set-autostart-desc', keys.desc]]) {
      const el = /** @type {HTMLElement|null} */ (page.querySelector(id));
      if (!el) continue;
      el.dataset.i18n = key;
      el.textContent = t(key);
    }
  });
}

/** @returns {HTMLInputElement|null} */
function autostartSwitch() {
  return /** @type {HTMLInputElement|null} */ (pageEl()?.querySelector('#set-autostart') ?? null);
}

/** Shows whether the app starts at login (the desktop's autostart entry exists). */
function refreshAutostart() {
  refreshStartAtLoginTexts();
  invoke('autostart_get')
    .then((on) => {
      const input = autostartSwitch();
      if (input) input.checked = on === true;
    })
    .catch(() => {});
}

/** Writes or removes the autostart entry; a failure puts the switch back and says so. @param {boolean} on */
function setAutostart(on) {
  invoke('autostart_set', { enabled: on }).catch(() => {
    const input = autostartSwitch();
    if (input) input.checked = !on;
    showToast(t('startAtLoginFailed'));
  });
}

/**
 * Stores a switch and tells the worker, while the channel is open (otherwise it stays local).
 * @param {'set_autonomous'|'set_auto_approve'} type @param {string} key @param {boolean} on
 */
function setFlag(type, key, on) {
  writeKey(key, on ? '1' : '0');
  sendFrame({ type, value: on, orgId: getOrgId() });
}

/** Sets the two switches from the stored flags (an `org_settings` message while open). */
export function syncSwitches() {
  const page = pageEl();
  if (!page) return;
  const a = /** @type {HTMLInputElement|null} */ (page.querySelector('#set-autonomous'));
  const b = /** @type {HTMLInputElement|null} */ (page.querySelector('#set-autoapprove'));
  if (a) a.checked = isAutonomous();
  if (b) b.checked = isAutoApprove();
}

/** @param {import('./i18n.js').Lang} code */
function pickLanguage(code) {
  chooseLang(code);
  refreshLanguageMarks();
  refreshUpdateRow();
}

function refreshLanguageMarks() {
  const page = pageEl();
  if (!page) return;
  const current = getLang();
  for (const row of /** @type {NodeListOf<HTMLElement>} */ (page.querySelectorAll('.lang-row'))) {
    const on = row.dataset.lang === current;
    row.classList.toggle('current', on);
    if (on) row.setAttribute('aria-current', 'true');
    else row.removeAttribute('aria-current');
  }
}

/** @param {number} value */
function pickFont(value) {
  writeKey(KEYS.font, String(value));
  document.documentElement.style.setProperty('--font-scale', String(value));
  refreshFontMarks();
}

function refreshFontMarks() {
  const page = pageEl();
  if (!page) return;
  const scale = parseFontScale(readKey(KEYS.font));
  for (const b of /** @type {NodeListOf<HTMLElement>} */ (page.querySelectorAll('.seg-item'))) {
    const on = isFontSelected(Number(b.dataset.scale), scale);
    b.classList.toggle('selected', on);
    b.setAttribute('aria-pressed', String(on));
  }
}

function platform() {
  return platformText(typeof navigator !== 'undefined' ? navigator.userAgent : '', shellPlatform());
}

function refreshVersions() {
  const line = pageEl()?.querySelector('#set-appver');
  if (line) line.textContent = t('appVersion', { p: platform(), v: getAppVersion() });
}

/** Sets the launcher line and button from the launcher state, when the page is open. */
export function refreshLauncherLine() {
  const page = pageEl();
  if (!page) return;
  const line = /** @type {HTMLElement|null} */ (page.querySelector('#set-launcher'));
  const btn = /** @type {HTMLButtonElement|null} */ (page.querySelector('#set-launcher-update'));
  const view = launcherView(getLauncher());
  if (line) {
    line.textContent = view.key ? t(view.key, view.params) : view.text || '';
    line.classList.toggle('off', view.off);
  }
  if (btn) btn.disabled = !view.canUpdate;
}

function requestLauncherUpdate() {
  if (launcherView(getLauncher()).canUpdate) sendFrame({ type: 'launcher_update' });
}

async function pressUpdateRow() {
  const s = updateState();
  if (!s.available || s.installing) return;
  if (s.needsReinstall) {
    openFailed = false;
    refreshUpdateRow();
    try {
      await invoke('open_external', { url: `${serviceOrigin()}/download` });
    } catch (err) {
      console.warn('[settings] download page not opened', err);
      openFailed = true;
      refreshUpdateRow();
    }
    return;
  }
  await installUpdate({ byUser: true });
}

/** Creates, updates or removes the update row (and its note), when the page is open. */
export function refreshUpdateRow() {
  const page = pageEl();
  if (!page) return;
  const s = updateState();
  const view = updateRowView(s, platform());
  let row = /** @type {HTMLButtonElement|null} */ (page.querySelector('#set-update'));
  let note = /** @type {HTMLElement|null} */ (page.querySelector('#set-update-note'));
  let managed = /** @type {HTMLElement|null} */ (page.querySelector('#set-update-managed'));
  if (!view || view.managed) {
    row?.remove();
    note?.remove();
  }
  if (!view?.managed) managed?.remove();
  if (!view) return;
  if (view.managed) {
    // Nothing to press: the line only says where updates come from.
    if (!managed) {
      managed = h('p', { id: 'set-update-managed', class: 'settings-version managed' });
      page.querySelector('#set-appver')?.after(managed);
    }
    managed.textContent = t(view.key);
    return;
  }
  if (!row) {
    row = /** @type {HTMLButtonElement} */ (h('button', { type: 'button', id: 'set-update', class: 'settings-version update', on: { click: pressUpdateRow } }));
    note = h('p', { id: 'set-update-note', class: 'settings-update-note', role: 'status' });
    page.querySelector('#set-appver')?.after(row, note);
  }
  row.classList.toggle('needs-reinstall', view.reinstall);
  row.textContent = t(view.key, view.params);
  row.setAttribute('aria-disabled', String(view.busy));
  row.setAttribute('aria-busy', String(view.busy));
  const failure = view.reinstall ? (openFailed ? t('updateOpenFailed') : '') : s.failed ? t('updateInstallFailed') : '';
  if (note && note.textContent !== failure) note.textContent = failure;
}

/** @type {HTMLElement|null} the installation's progress while the settings page is closed */
let statusEl = null;

/** Shows an installation under way (version and progress) wherever the user is. */
function refreshUpdateStatus() {
  const s = updateState();
  if (!s.installing || !s.available) {
    statusEl?.remove();
    statusEl = null;
    return;
  }
  if (!statusEl || !statusEl.isConnected) {
    statusEl = h('div', { id: 'update-status', class: 'update-status', role: 'status', 'aria-live': 'polite' });
    document.body.append(statusEl);
  }
  const view = progressText(s.progress, s.available);
  statusEl.textContent = t(view.key, view.params);
}

/** Once per desktop: a start meant to be hidden showed the window, because there is no tray. */
export function noteShownWithoutTray() {
  desktopTray().then(({ shownWithoutTray }) => {
    if (!shownWithoutTray || readKey(KEYS.trayNoteShown) === '1') return;
    writeKey(KEYS.trayNoteShown, '1');
    showToast(t('hiddenStartNoTray'));
  });
}

function onLanguageRerender() {
  refreshUpdateStatus();
  const page = pageEl();
  if (!page) return;
  page.setAttribute('aria-label', t('settings'));
  refreshLanguageMarks();
  refreshVersions();
  refreshLauncherLine();
  refreshUpdateRow();
  refreshSpelling();
  refreshPause();
}

let installed = false;

/** Wires the page into the account panel, the worker channel and the re-render, and starts the update checks. */
export function installSettings() {
  if (installed) return;
  installed = true;
  setOpenSettings(openSettings);
  onFrame('org_settings', syncSwitches);
  onFrame('app_update', () => {
    checkForUpdate();
  });
  onLauncherChange(refreshLauncherLine);
  onUpdateChange(refreshUpdateRow);
  onUpdateChange(refreshUpdateStatus);
  onDesktopChange(refreshSpelling);
  onNoticePause(refreshPause);
  onRerender(onLanguageRerender);
  // The switches belong to the workspace that was current; sign-out and a switch close the page.
  onWorkspaceReset(closeSettings);
  startUpdateChecks();
  noteShownWithoutTray();
}
