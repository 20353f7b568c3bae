// The direct-message screen in jsdom against the real demo service (in this process, on loopback
// ports): the rail and the badge, a thread's messages, sending and its failure, deleting, a
// dm_event for the open thread, read state (opening reads; read counts explained), blocking and reporting, group rename, a new direct chat, the
// voice player's bytes (scheme first, then the service; broken after both), the file viewer
// and the reset on a workspace switch.
import { bridge, dom } from '../unit/env.js';
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createDevService } from '../../../tools/devservice/src/app.js';
import { setLang } from '../../../web/core/i18n.js';
import { setConfig } from '../../../web/core/config.js';
import { setJwt, setOrgId, setWorkspaces, getDmUnread } from '../../../web/core/session.js';
import { workspaceSwitched } from '../../../web/core/lifecycle.js';
import { renderMainFrame } from '../../../web/core/frame.js';
import { cacheRead } from '../../../web/core/cache.js';
import { installDm } from '../../../web/chat/dm.js';
import { dmState, handleDmEvent, loadMessages, loadThreads } from '../../../web/chat/dm-view.js';
import { LINK_EVENT, installAppLinks } from '../../../web/core/app-links.js';
import { connect, detachChannel } from '../../../web/core/channel.js';
import { handedPair } from '../../../web/chat/dm-media.js';
import { TEXTS } from '../../../web/core/texts.js';
import { WINDOW_BATCH } from '../../../web/chat/message-window.js';

const ko = (key) => TEXTS[key][0];
const $ = (s) => document.querySelector(s);
const $$ = (s) => [...document.querySelectorAll(s)];
const key = (el, k, opts = {}) => el.dispatchEvent(new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...opts }));

async function until(fn, what = 'condition', ms = 20000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

let svc;
let jwt;
const admin = async (path, body, method) => {
  const res = await fetch(`${svc.origins.admin}${path}`, {
    method: method ?? (body === undefined ? 'GET' : 'POST'),
    headers: { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res.json();
};
const login = async (email, password) => {
  const r = await fetch(`${svc.origins.service}/api/auth/password/login`, {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email, password, client: 'native' }),
  });
  return (await r.json()).jwt;
};
const requests = async (path) => (await admin(`/requests?path=${encodeURIComponent(path)}`)).requests;
const rows = () => $$('.dm-row[data-id]').map((r) => r.dataset.id);
const toast = () => $('.dept-toast')?.textContent ?? '';

before(async () => {
  svc = await createDevService({ servicePort: 0, workerPort: 0, admin: true, streamDelayMs: 1 });
  jwt = await login('demo@tessel.test', 'demo1234');
  setConfig({ serviceOrigin: svc.origins.service, workerOrigin: svc.origins.worker });
  setLang('ko');
  setJwt(jwt);
  setOrgId('ws_acme');
  setWorkspaces([{ id: 'ws_acme', name: 'Acme', role: 'owner' }]);
  // jsdom has no media playback: the element takes its source and reports nothing.
  window.HTMLMediaElement.prototype.play = function play() { return Promise.resolve(); };
  window.HTMLMediaElement.prototype.pause = function pause() {};
  window.HTMLMediaElement.prototype.load = function load() {};
  bridge.answers = { dm_media_auth: null };
  installDm();
  renderMainFrame();
});
after(async () => {
  workspaceSwitched();
  await svc.close();
  dom.window.close();
});

describe('the direct-message screen', () => {
  test('the rail lists the threads; the unread sum goes to the badge and the cache', async () => {
    $('#dmbtn').click();
    assert.ok($('.dm-screen'));
    assert.equal($$('.dm-row.placeholder').length, 5, 'placeholders before the first answer');
    await until(() => rows().length === 3, 'threads');
    assert.deepEqual(rows(), ['t_mina', 't_sales_tf', 't_jun']);
    const tf = $('.dm-row[data-id=t_sales_tf]');
    assert.equal(tf.querySelector('.dm-row-name').textContent, '영업 TF');
    assert.equal(tf.querySelector('.dm-row-count').textContent, '멤버 4명');
    assert.ok(tf.querySelector('.dm-row-preview').textContent.startsWith(ko('dmYou')));
    assert.equal($('.dm-row[data-id=t_jun] .dm-unread').textContent, '4');
    assert.equal($('#dmpane .dm-empty-title').textContent, ko('dmEmptyTitle'));
    assert.equal(getDmUnread(), 5);
    assert.equal(cacheRead('ws_acme', 'dm_threads').length, 3);
    const [r] = await requests('/api/dm/threads');
    assert.equal(r.headers.authorization, `Bearer ${jwt}`);
    assert.equal(r.headers['x-workspace-id'], 'ws_acme');
  });

  test('opening a thread reads it: its badge and the sidebar total drop at once and stay down', async () => {
    const asDemo = { headers: { Authorization: `Bearer ${jwt}`, 'X-Workspace-Id': 'ws_acme' } };
    const listBefore = await (await fetch(`${svc.origins.service}/api/dm/threads`, asDemo)).json();
    assert.equal(listBefore.threads.find((th) => th.id === 't_jun').unread, 4);
    $('.dm-row[data-id=t_jun]').click();
    assert.equal($('.dm-row[data-id=t_jun] .dm-unread'), null, 'the row badge drops at once');
    assert.equal(getDmUnread(), 1, 'and so does the total');
    await until(() => $$('#dmmsgs .dm-msg').length === 7, 'messages');
    const served = await (await fetch(`${svc.origins.service}/api/dm/unread`, asDemo)).json();
    assert.equal(served.unread, 1, 'fetching the messages read them at the service');
    // A list the service answered before it saw the fetch still shows the open thread read.
    await admin('/fail', { path: '/api/dm/threads', method: 'GET', status: 200, body: listBefore });
    await loadThreads();
    assert.equal($('.dm-row[data-id=t_mina] .dm-unread').textContent, '1', 'the stale list was drawn');
    assert.equal($('.dm-row[data-id=t_jun] .dm-unread'), null);
    assert.equal(getDmUnread(), 1);

    // Read counts beside a message say what they count, as a tip and to screen readers.
    $('.dm-row[data-id=t_sales_tf]').click();
    await until(() => $('#dmmsgs .dm-msg[data-id=m_tf_3]'), 'the group');
    const count = (id) => $(`#dmmsgs .dm-msg[data-id=${id}] .dm-read-n`);
    const says = (n) => ko('dmUnreadBy').replace('{n}', String(n));
    assert.equal(count('m_tf_3').title, says(2), 'two members have not read the own message');
    assert.equal(count('m_tf_3').querySelector('.visually-hidden').textContent, says(2));
    assert.equal(count('m_tf_3').querySelector('[aria-hidden=true]').textContent, '2');
    assert.equal(count('m_tf_2').title, says(1), 'nor one a colleague\'s');
    assert.equal(count('m_tf_1'), null, 'a sender has read what came before their own message');

    // Back in the frame the sidebar shows the service's count.
    $('#dmback').click();
    await until(() => $('#dmbadge') && !$('#dmbadge').hidden && $('#dmbadge').textContent === '1', 'the frame badge');
    $('#dmbtn').click();
  });

  test('a thread shows its kinds of message, runs and read counts', async () => {
    $('.dm-row[data-id=t_jun]').click();
    assert.ok($('.dm-row[data-id=t_jun]').classList.contains('active'));
    await until(() => $$('#dmmsgs .dm-msg').length === 7, 'messages');
    const byId = (id) => $(`#dmmsgs .dm-msg[data-id=${id}]`);
    assert.ok(byId('m_voice_1').querySelector('.voice .voice-track.wave'), 'a waveform player');
    assert.equal(byId('m_voice_1').querySelectorAll('.voice-bar').length, 64, 'no width known: 64 bars');
    assert.equal(byId('m_del_1').querySelector('.dm-bubble').textContent, ko('dmDeletedMsg'));
    assert.equal(byId('m_card_1').textContent.includes('내일 10:00 주간 회의'), true);
    assert.ok(byId('m_jun_1').classList.contains('run-start'));
    assert.ok(byId('m_jun_1').querySelector('.dm-av.small'));
    assert.ok(byId('m_voice_1').classList.contains('run-start'), 'after an own message a new run starts');
    assert.ok(!byId('m_img_1').classList.contains('run-start'), 'same sender continues the run');
    assert.ok(byId('m_img_1').querySelector('.dm-av.gap'));
    assert.equal(byId('m_jun_2').querySelector('.dm-read-n'), null, 'the peer read it');
    assert.equal(byId('m_jun_3').querySelector('.dm-time').textContent.length > 0, true, 'a space-separated time is read');
    await until(() => byId('m_img_1').querySelector('img.dm-img[data-viewable]'), 'the picture');
    assert.equal(dmState().cursor, byId('m_jun_3') && dmState().messages.at(-1).at);
  });

  test('sending shows the text at once and takes the service id; a failure puts the text back', async () => {
    const inp = $('#dminp');
    inp.value = '  회의 자료 받았어요  ';
    key(inp, 'Enter');
    const local = $('#dmmsgs .dm-msg.local');
    assert.ok(local && local.dataset.id.startsWith('tmp-'));
    assert.equal(local.querySelector('.dm-bubble').textContent, '회의 자료 받았어요');
    assert.equal(inp.value, '');
    await until(() => !$('#dmmsgs .dm-msg.local'), 'confirmation');
    const state = await admin('/state/dms');
    const sent = state.messages.find((m) => m.body === '회의 자료 받았어요');
    assert.ok($(`#dmmsgs .dm-msg[data-id=${sent.id}]`));

    await admin('/fail', { path: '/api/dm/messages', method: 'POST', status: 500 });
    inp.value = '실패할 메시지';
    $('#dmsend').click();
    await until(() => inp.value === '실패할 메시지', 'text restored');
    assert.equal($$('#dmmsgs .dm-msg.local').length, 0);
    inp.value = '';
    key(inp, 'Enter', { shiftKey: true });
    assert.equal($$('#dmmsgs .dm-msg.local').length, 0, 'blank text sends nothing');
  });

  test('a draft stays with its thread across switches and is kept in storage for the next start; sending removes it', async () => {
    const open = async (id) => {
      $(`.dm-row[data-id="${id}"]`).click();
      await until(() => $('#dminp') && dmState().open === id && dmState().loaded, `thread ${id}`);
    };
    const type = (text) => {
      const inp = $('#dminp');
      inp.value = text;
      inp.dispatchEvent(new window.Event('input', { bubbles: true }));
    };
    // The thread the tests before left open, and another.
    const a = dmState().open;
    const b = rows().find((id) => id !== a);
    type('나중에 보낼 말');
    await open(b);
    assert.equal($('#dminp').value, '');
    await open(a);
    assert.equal($('#dminp').value, '나중에 보낼 말');
    assert.ok(Object.keys(localStorage).some((k) => k.startsWith('fz_draft:') && localStorage.getItem(k) === '나중에 보낼 말'));
    key($('#dminp'), 'Enter');
    await until(() => !$('#dmmsgs .dm-msg.local'), 'confirmation');
    await open(b);
    await open(a);
    assert.equal($('#dminp').value, '');
    assert.equal(Object.keys(localStorage).some((k) => k.startsWith('fz_draft:')), false);
  });

  test('delete needs a second press', async () => {
    const row = $('#dmmsgs .dm-msg[data-id=m_jun_2]');
    const del = row.querySelector('.dm-del');
    del.click();
    assert.equal(del.title, ko('dmDeleteConfirm'));
    assert.equal((await requests('/api/dm/messages')).filter((r) => r.method === 'DELETE').length, 0);
    del.click();
    await until(() => $('#dmmsgs .dm-msg[data-id=m_jun_2] .dm-bubble.deleted'), 'deleted');
  });

  test('a dm_event for the open thread brings a colleague\'s message and the unread count', async () => {
    const minaJwt = await login('mina@tessel.test', 'mina1234');
    $('.dm-row[data-id=t_mina]').click();
    await until(() => $$('#dmmsgs .dm-msg').length === 1, 'mina thread');
    await fetch(`${svc.origins.service}/api/dm/messages`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${minaJwt}`, 'X-Workspace-Id': 'ws_acme', 'Content-Type': 'application/json' },
      body: JSON.stringify({ threadId: 't_mina', body: '차트 봤어요?' }),
    });
    handleDmEvent({ type: 'dm_event', threadId: 't_mina' });
    await until(() => $('#dmmsgs').textContent.includes('차트 봤어요?'), 'new message');
    // Deleted by its sender: an empty incremental answer makes the full reload.
    const id = dmState().messages.at(-1).id;
    await fetch(`${svc.origins.service}/api/dm/messages?id=${id}`, { method: 'DELETE', headers: { Authorization: `Bearer ${minaJwt}`, 'X-Workspace-Id': 'ws_acme' } });
    await loadMessages(true);
    assert.ok($(`#dmmsgs .dm-msg[data-id=${id}] .dm-bubble.deleted`));
  });

  test('blocking asks first, shows the banner and disables the composer', async () => {
    $('.dm-row[data-id=t_jun]').click();
    await until(() => $$('#dmmsgs .dm-msg').length >= 7, 'jun thread');
    $('#dmmore').click();
    const items = $$('.ctx-menu .menu-item');
    assert.deepEqual(items.map((b) => b.textContent), [ko('dmBlock'), ko('dmReport')]);
    items[0].click();
    assert.equal($('.overlay-card[role=alertdialog]').getAttribute('aria-label'), ko('dmBlockTitle'));
    $$('.overlay-card[role=alertdialog] button').at(-1).click();
    await until(() => !$('#dmbanner').hidden, 'banner');
    assert.equal($('#dmbanner').textContent, ko('dmBlockedBanner'));
    assert.ok($('#dminp').disabled);
    assert.deepEqual((await admin('/state/dms')).blocks['ws_acme|u_demo'], ['u_jun']);

    await admin('/fail', { path: '/api/dm/block', method: 'POST', status: 500 });
    $('#dmmore').click();
    assert.equal($$('.ctx-menu .menu-item')[0].textContent, ko('dmUnblock'));
    $$('.ctx-menu .menu-item')[0].click();
    $$('.overlay-card[role=alertdialog] button').at(-1).click();
    await until(() => toast() === ko('dmBlockFail'), 'failure toast');
    assert.ok($('#dminp').disabled, 'still blocked');
    $('#dmmore').click();
    $$('.ctx-menu .menu-item')[0].click();
    $$('.overlay-card[role=alertdialog] button').at(-1).click();
    await until(() => $('#dmbanner').hidden && !$('#dminp').disabled, 'unblocked');
  });

  test("the keyboard reaches a message's menu: arrows through the list, then Shift+F10", async () => {
    const box = $('#dmmsgs');
    box.focus();
    key(box, 'ArrowUp');
    const rowsNow = $$('#dmmsgs .dm-msg');
    assert.equal(document.activeElement, rowsNow.at(-1), 'the newest message first');
    for (let i = 0; i < 40 && document.activeElement?.dataset.id !== 'm_jun_1'; i++) key(document.activeElement, 'ArrowUp');
    const row = $('#dmmsgs .dm-msg[data-id=m_jun_1]');
    assert.equal(document.activeElement, row);
    key(row, 'ArrowDown');
    assert.notEqual(document.activeElement, row);
    key(document.activeElement, 'ArrowUp');
    key(row, 'F10', { shiftKey: true });
    assert.equal(document.activeElement, $('.ctx-menu .menu-item'), 'the menu takes the focus');
    assert.equal(document.activeElement.textContent, ko('dmReport'));
    key(document.activeElement, 'Escape');
    assert.equal($('.ctx-menu'), null);
    assert.equal(document.activeElement, row, 'and gives it back');
  });

  test('reporting a message: a reason is needed, 429 has its text, success blocks the sender', async () => {
    const row = $('#dmmsgs .dm-msg[data-id=m_jun_1]');
    row.dispatchEvent(new window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5000, clientY: 5000 }));
    $('.ctx-menu .menu-item').click();
    const card = await until(() => $$('.overlay-card').find((c) => c.getAttribute('aria-label') === ko('dmReportTitle')), 'report dialog');
    const send = [...card.querySelectorAll('button')].at(-1);
    assert.ok(send.disabled);
    const radios = [...card.querySelectorAll('input[type=radio]')];
    assert.deepEqual(radios.map((r) => r.value), ['spam', 'harassment', 'sexual', 'scam', 'other']);
    radios[1].checked = true;
    radios[1].dispatchEvent(new window.Event('change', { bubbles: true }));
    assert.ok(!send.disabled);
    await admin('/fail', { path: '/api/dm/report', status: 429, body: { error: 'rate_limited' } });
    send.click();
    await until(() => toast() === ko('dmReportRateLimited'), 'rate-limited toast');
    assert.ok(card.isConnected, 'the dialog stays');
    send.click();
    await until(() => toast() === ko('dmReportDone'), 'done toast');
    const { reports } = await admin('/state/dms');
    assert.deepEqual(reports.map((r) => [r.messageId, r.reason, r.targetUid]), [['m_jun_1', 'harassment', 'u_jun']]);
    await until(() => !$('#dmbanner').hidden, 'reported peer blocked');
  });

  test('a group is renamed in place', async () => {
    $('.dm-row[data-id=t_sales_tf]').click();
    await until(() => $('#dmhead .dm-chip'), 'group head');
    assert.equal($('#dmhead .dm-chip').textContent, '멤버 4명');
    $$('#dmhead .icon-btn').find((b) => b.getAttribute('aria-label') === ko('dmRename')).click();
    const field = $('#dmhead input.dm-rename');
    field.value = '  영업 TF 2기 ';
    key(field, 'Enter');
    await until(() => $('.dm-row[data-id=t_sales_tf] .dm-row-name').textContent === '영업 TF 2기', 'renamed');
    assert.equal((await admin('/state/dms')).threads.find((t) => t.id === 't_sales_tf').title, '영업 TF 2기');
  });

  test('a new direct chat with an existing peer opens that thread', async () => {
    $('#dmnew').click();
    $$('.dm-choice')[0].click();
    await until(() => $$('.dm-pick').length === 4, 'directory (최준, 이소라, Mina Park, 김현우)');
    const search = $('.dm-dialog input[type=search]');
    search.value = 'MINA';
    search.dispatchEvent(new window.Event('input'));
    assert.equal($$('.dm-pick').length, 1);
    search.value = 'nobody';
    search.dispatchEvent(new window.Event('input'));
    assert.equal($('.dm-dialog .dm-status').textContent, ko('dmNoResults'));
    search.value = 'mina';
    search.dispatchEvent(new window.Event('input'));
    $('.dm-pick').click();
    await until(() => dmState().open === 't_mina', 'opened');
  });
});

describe('the voice player', () => {
  test('inside the shell the credentials go first; a failed scheme fetch falls back to the service', async () => {
    $('.dm-row[data-id=t_jun]').click();
    const btn = await until(() => $('.dm-msg[data-id=m_voice_1] .voice-play'), 'player');
    assert.equal(btn.getAttribute('aria-label'), ko('dmVoicePlay'));
    btn.click();
    const p = dmState().players.get('m_voice_1');
    await until(() => p.url, 'bytes');
    assert.deepEqual(bridge.callsOf('dm_media_auth').map((c) => c.args), [{ jwt, workspaceId: 'ws_acme' }]);
    assert.equal(handedPair(), `${jwt}\nws_acme`);
    assert.ok(p.audio.src.startsWith('blob:'));
    assert.equal((await requests('/api/dm/messages/image')).filter((r) => r.path.includes('m_voice_1')).length, 1);
    // Keys on the track: Right on a 3.2 s note goes 5 s on, clamped before the end.
    key(p.track, 'ArrowRight');
    assert.ok(Math.abs(p.pendingSeek - 3.15) < 1e-9);
    assert.equal(p.clock.textContent, '0:03 / 0:03');
  });

  test('a failure of both paths breaks the player; the next press retries', async () => {
    const p = dmState().players.get('m_voice_1');
    p.fail();
    await admin('/fail', { path: '/api/dm/messages/image', status: 500 });
    p.state = 'idle';
    await p.toggle();
    assert.equal(p.state, 'broken');
    assert.equal(p.button.getAttribute('aria-label'), ko('dmVoiceFail'));
    await p.toggle();
    assert.ok(p.url, 'a second press loads again');
    assert.equal(bridge.callsOf('dm_media_auth').length, 1, 'the same pair is handed over once');
  });

  test('download: the native save with the cleaned name, a toast saying where with a way to the folder, and nothing on cancel', async () => {
    const p = dmState().players.get('m_voice_1');
    bridge.answers.dm_media_save = () => '/home/x/음성 메모.wav';
    bridge.answers.dm_media_open_folder = null;
    p.download.click();
    assert.ok(p.download.disabled);
    await until(() => $('.dept-toast .toast-text')?.textContent === '저장했어요: /home/x/음성 메모.wav', 'saved toast');
    assert.deepEqual(bridge.callsOf('dm_media_save').at(-1).args, { msgId: 'm_voice_1', fileName: '음성 메모.wav' });
    const open = /** @type {HTMLButtonElement} */ ($('.dept-toast .toast-action'));
    assert.equal(open.textContent, ko('dmOpenFolder'));
    open.click();
    await until(() => bridge.callsOf('dm_media_open_folder').length === 1, 'the folder asked for');
    assert.deepEqual(bridge.callsOf('dm_media_open_folder')[0].args, {}, 'the page names no path');
    assert.equal($('.dept-toast').classList.contains('show'), false);
    bridge.answers.dm_media_save = () => { throw 'http_404'; };
    p.download.click();
    await until(() => toast() === ko('dmVoiceSaveFail'), 'failure toast');
  });
});

describe('the file viewer', () => {
  test('a stored text file is fetched from the worker; an unknown kind shows the card; two openings show the second', async () => {
    const wt = (await admin('/token', { email: 'demo@tessel.test', kind: 'worker', orgId: 'ws_acme' })).token;
    bridge.answers.get_worker_token = wt;
    const up = await fetch(`${svc.origins.workerHttp}/upload?orgId=ws_acme&name=notes.txt&type=text/plain`, {
      method: 'POST', headers: { Authorization: `Bearer ${wt}` }, body: '첫 줄\n둘째 줄',
    });
    const { key: fileKey } = await up.json();
    const chip = document.createElement('span');
    Object.assign(chip.dataset, { viewable: '', viewName: 'notes.txt', viewType: 'text/plain', viewSize: '20', viewKey: fileKey });
    const zip = document.createElement('span');
    Object.assign(zip.dataset, { viewable: '', viewName: 'a.zip', viewType: 'application/zip', viewSize: '2048' });
    document.body.append(chip, zip);
    chip.click();
    assert.equal($('.viewer-stage').textContent, ko('viewerLoading'));
    zip.click();
    const stage = $$('.viewer-stage').at(-1);
    assert.equal(stage.querySelector('.viewer-meta').textContent, 'application/zip · 2.0 KB');
    assert.equal(stage.querySelector('.viewer-note').textContent, ko('viewerUnsupported'));
    await new Promise((r) => setTimeout(r, 100));
    assert.equal(stage.querySelector('pre'), null, 'the older opening is void');
    chip.click();
    await until(() => $$('.viewer-stage').at(-1).querySelector('pre.viewer-text'), 'text');
    assert.equal($$('.viewer-stage').at(-1).querySelector('pre').textContent, '첫 줄\n둘째 줄');
    const [r] = (await requests('/file')).slice(-1);
    assert.equal(r.headers.authorization, `Bearer ${wt}`);
    key(document, 'Escape');
    await until(() => $$('.viewer-backdrop').length === 0, 'closed', 1000);
  });

  test('a PDF is framed as a data: URL typed application/pdf by the page, in a sandbox, whatever the file claims', async () => {
    const wt = (await admin('/token', { email: 'demo@tessel.test', kind: 'worker', orgId: 'ws_acme' })).token;
    bridge.answers.get_worker_token = wt;
    // An HTML file named x.pdf, stored (and served back) as text/html.
    const html = '<script>parent.document.title = "pwned"</script>';
    const up = await fetch(`${svc.origins.workerHttp}/upload?orgId=ws_acme&name=x.pdf&type=text/html`, {
      method: 'POST', headers: { Authorization: `Bearer ${wt}` }, body: html,
    });
    const { key: fileKey } = await up.json();
    const chip = document.createElement('span');
    Object.assign(chip.dataset, { viewable: '', viewName: 'x.pdf', viewType: 'text/html', viewSize: '48', viewKey: fileKey });
    document.body.append(chip);
    chip.click();
    const frame = /** @type {HTMLIFrameElement} */ (await until(() => $$('.viewer-stage').at(-1).querySelector('iframe.viewer-pdf'), 'the PDF frame'));
    const prefix = 'data:application/pdf;base64,';
    assert.ok(frame.getAttribute('src').startsWith(prefix), frame.getAttribute('src'));
    assert.equal(Buffer.from(frame.getAttribute('src').slice(prefix.length), 'base64').toString(), html);
    assert.equal(frame.getAttribute('sandbox'), 'allow-scripts allow-same-origin');
    assert.equal(frame.getAttribute('title'), 'x.pdf');
    key(document, 'Escape');
    await until(() => $$('.viewer-backdrop').length === 0, 'closed', 1000);
  });
});

describe('reset', () => {
  test('a workspace switch forgets the threads, the open thread, the blocked set and the credentials', () => {
    assert.ok(dmState().players.size > 0);
    workspaceSwitched();
    const s = dmState();
    assert.equal(s.threads, null);
    assert.equal(s.open, null);
    assert.equal(s.blocked.size, 0);
    assert.equal(s.players.size, 0);
    assert.equal(handedPair(), '');
  });
});

describe('a long thread', () => {
  test('builds its newest messages first, older ones on the way up, a poll keeps the view, a new message adds one row, far rows go', async () => {
    workspaceSwitched();
    setJwt(await login('long@tessel.test', 'long1234'));
    setOrgId('ws_long');
    setWorkspaces([{ id: 'ws_long', name: 'Long', role: 'owner' }]);
    renderMainFrame();
    $('#dmbtn').click();
    await until(() => $('.dm-row[data-id="t_long"]'), 'the long thread');
    $('.dm-row[data-id="t_long"]').click();
    await until(() => $('.dm-msg'), 'messages');
    const ids = () => $$('#dmmsgs .dm-msg').map((m) => m.dataset.id);
    assert.equal(dmState().messages.length, 5000);
    assert.equal(ids().length, WINDOW_BATCH);
    assert.equal(ids().at(-1), 'm_long_4999');

    // A layout: 400 pixels high, every message 40 pixels.
    const box = $('#dmmsgs');
    let top = 0;
    const height = () => $$('#dmmsgs .dm-msg').length * 40;
    Object.defineProperty(box, 'clientHeight', { get: () => 400, configurable: true });
    Object.defineProperty(box, 'scrollHeight', { get: height, configurable: true });
    Object.defineProperty(box, 'scrollTop', { get: () => top, set: (v) => (top = Math.max(0, Math.min(v, height() - 400))), configurable: true });
    box.scrollTop = 40;
    const inView = ids()[1];
    box.dispatchEvent(new window.Event('scroll'));
    assert.equal(ids().length, 2 * WINDOW_BATCH);
    assert.equal(ids()[box.scrollTop / 40], inView, 'the message in view stays in view');

    // A redraw of the same thread (read markers moved) keeps what was built and where the view is.
    const at = box.scrollTop;
    dmState().reads = [];
    await loadMessages(false);
    assert.equal(ids().length, 2 * WINDOW_BATCH);
    assert.equal(box.scrollTop, at);
    assert.equal(ids()[at / 40], inView);

    // A sent message adds its row; the rows built before stay the same elements, untouched.
    const rowsBefore = $$('#dmmsgs .dm-msg');
    const touched = [];
    const watch = new window.MutationObserver((records) => records.forEach((r) => touched.push(...r.removedNodes)));
    watch.observe(box, { childList: true, subtree: true });
    const inp = $('#dminp');
    inp.value = '맨 아래에 붙는 메시지';
    key(inp, 'Enter');
    await until(() => !$('#dmmsgs .dm-msg.local'), 'confirmation');
    watch.takeRecords().forEach((r) => touched.push(...r.removedNodes));
    watch.disconnect();
    const rowsAfter = $$('#dmmsgs .dm-msg');
    assert.equal(rowsAfter.length, rowsBefore.length + 1);
    rowsBefore.forEach((row, i) => assert.equal(rowsAfter[i], row, `row ${i} kept`));
    assert.ok(touched.every((n) => !rowsBefore.some((row) => row === n || row.contains(n))), 'no earlier row lost a node');
    assert.equal(rowsAfter.at(-1).querySelector('.dm-bubble').textContent, '맨 아래에 붙는 메시지');

    // Rows far above the view are dropped once many are built, and built again on the way up.
    const rect = window.Element.prototype.getBoundingClientRect;
    window.Element.prototype.getBoundingClientRect = function place() {
      const i = this.classList.contains('dm-msg') ? [...this.parentNode.children].indexOf(this) : 0;
      const y = this.classList.contains('dm-msg') ? i * 40 - top : 0;
      return { top: y, bottom: y + 40, left: 0, right: 0, width: 0, height: 40, x: 0, y };
    };
    try {
      for (let k = 0; k < 6; k++) {
        box.scrollTop = 0;
        box.dispatchEvent(new window.Event('scroll'));
      }
      const many = ids().length;
      assert.ok(many > 240, `${many} built on the way up`);
      const oldest = ids()[0];
      box.scrollTop = height();
      const last = ids().at(-1);
      box.dispatchEvent(new window.Event('scroll'));
      assert.ok(ids().length <= 240, `${ids().length} still built at the bottom`);
      assert.equal(ids().at(-1), last);
      assert.equal(ids()[box.scrollTop / 40 + 9], last, 'the view stays on the newest message');
      for (let k = 0; k < 12 && ids()[0] !== oldest; k++) {
        box.scrollTop = 0;
        box.dispatchEvent(new window.Event('scroll'));
      }
      assert.ok(ids().includes(oldest), 'the dropped rows come back on the way up');
    } finally {
      window.Element.prototype.getBoundingClientRect = rect;
    }
    $('#dmback').click();
    workspaceSwitched();
  });
});

describe('a hidden window', () => {
  test('stops the list and thread polls and reloads both when shown again', async () => {
    let visibility = 'visible';
    Object.defineProperty(document, 'visibilityState', { get: () => visibility, configurable: true });
    setJwt(jwt);
    setOrgId('ws_acme');
    renderMainFrame();
    $('#dmbtn').click();
    await until(() => $('.dm-row[data-id="t_jun"]'), 'threads');
    $('.dm-row[data-id="t_jun"]').click();
    assert.ok(dmState().listTimer && dmState().threadTimer);
    visibility = 'hidden';
    document.dispatchEvent(new window.Event('visibilitychange'));
    assert.equal(dmState().listTimer, null);
    assert.equal(dmState().threadTimer, null);
    const since = (await admin('/requests')).requests.length;
    visibility = 'visible';
    document.dispatchEvent(new window.Event('visibilitychange'));
    assert.ok(dmState().listTimer && dmState().threadTimer);
    const paths = async () => (await admin('/requests')).requests.slice(since).map((r) => r.path.split('?')[0]);
    // Both reloads are asked for once the window shows again (a loaded machine may take seconds).
    await until(async () => {
      const asked = await paths();
      return asked.includes('/api/dm/threads') && asked.includes('/api/dm/messages');
    }, 'the list and the thread reloaded');
    delete document.visibilityState;
    $('#dmback').click();
    workspaceSwitched();
  });
});

describe('a link from outside', () => {
  test('a link opens a thread without reading it and keeps the draft of the thread it leaves', async () => {
    const asDemo = { headers: { Authorization: `Bearer ${jwt}`, 'X-Workspace-Id': 'ws_acme' } };
    const unread = async (id) => (await (await fetch(`${svc.origins.service}/api/dm/threads`, asDemo)).json()).threads.find((th) => th.id === id).unread;
    // Mina writes to the demo user while another thread is open.
    const target = 't_mina';
    renderMainFrame();
    $('#dmbtn').click();
    await until(() => rows().length > 1, 'the rail');
    $$('.dm-row[data-id]').find((r) => r.dataset.id !== target).click();
    const minaJwt = await login('mina@tessel.test', 'mina1234');
    await fetch(`${svc.origins.service}/api/dm/messages`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${minaJwt}`, 'X-Workspace-Id': 'ws_acme', 'Content-Type': 'application/json' },
      body: JSON.stringify({ threadId: target, body: '링크로 온 말' }),
    });
    await loadThreads();
    await until(() => dmState().loaded && dmState().open !== target, 'another thread open');
    const before = await unread(target);
    const left = dmState().open;
    const inp = $('#dminp');
    inp.value = '링크 전에 쓰던 말';
    inp.dispatchEvent(new window.Event('input', { bubbles: true }));
    const since = (await admin('/requests')).requests.length;

    // The page hands the link over once the channel is open (a stand-in socket: only the
    // channel's state matters here).
    const realSocket = globalThis.WebSocket;
    const { FakeSocket } = await import('../unit/fake-socket.js');
    installAppLinks();
    connect('tok', false);
    FakeSocket.last().open();
    window.dispatchEvent(new window.CustomEvent(LINK_EVENT, { detail: { workspace: 'ws_acme', kind: 'dm', id: target } }));
    await until(() => dmState().open === target && $('.dm-held'), 'the held thread');
    await new Promise((r) => setTimeout(r, 200));
    const asked = (await admin('/requests')).requests.slice(since).map((r) => r.path.split('?')[0]);
    assert.equal(asked.includes('/api/dm/messages'), false, 'no message fetch, so nothing is read');
    assert.equal(await unread(target), before, 'the service still counts it unread');
    assert.ok($(`.dm-row[data-id="${target}"] .dm-unread`), 'and so does the rail');
    assert.equal($('#dmmsgs .dm-held p').textContent, ko('dmLinkHeld'));

    // The thread left behind keeps its draft.
    $(`.dm-row[data-id="${left}"]`).click();
    await until(() => dmState().open === left && dmState().loaded, 'back to the first thread');
    assert.equal($('#dminp').value, '링크 전에 쓰던 말');
    inp.value = '';
    $('#dminp').value = '';
    $('#dminp').dispatchEvent(new window.Event('input', { bubbles: true }));

    // Opened again by a link, the user's first action reads it as an ordinary opening does.
    window.dispatchEvent(new window.CustomEvent(LINK_EVENT, { detail: { workspace: 'ws_acme', kind: 'dm', id: target } }));
    await until(() => dmState().open === target && $('.dm-held'), 'held again');
    $('.dm-held button').click();
    await until(() => dmState().loaded && $$('#dmmsgs .dm-msg').length > 0, 'the messages');
    assert.equal(await unread(target), 0);
    detachChannel();
    globalThis.WebSocket = realSocket;
  });
});
