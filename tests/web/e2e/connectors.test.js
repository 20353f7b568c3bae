// Connectors end to end: Chromium on `tessel-cli serve` against the demo service and its
// launcher (real keys, signed offers, sealed payloads opened on the other side). The palette from
// the chart, a database connector activated with discovery (first use shows the safety number),
// the connection test, the database choice, a grant placed with its chip on the chart; a second
// activation on the same launcher goes on quietly, survives the launcher going offline mid-dialog
// and ends with the company choice; one user delegates and the other completes from the inbox;
// after the launcher's key changes the activation is blocked. A delegated request that expired
// before it was opened, or was completed by someone else while open, ends in words. No typed
// secret reaches the page's storage, its console or the assistant. Dialog (in every phase) and
// palette are clean under axe-core. Screenshots of the states go to $CONN_SHOTS when it is set.
import fs from 'node:fs';
import path from 'node:path';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, suiteUnless, unavailable, accountCommandsMissing, until, axeFindings, signIn } from './harness.js';


const SECRETS = ['pg-Secret-771', 'ec-Key-552', 'xoxb-slack-9911', 'ec-Key-blocked', 'xoxb-cancelled-1'];

/** @param {import('playwright-core').Page} page */
async function openChart(page) {
  await page.click('#depttoggle');
  await page.click('#gridtoggle');
  await page.waitForSelector('.shell.dept #deptview .dept-node.owner');
  await page.waitForSelector('#connfab:not([hidden])');
}

/** @param {import('playwright-core').Page} page */
async function openPalette(page) {
  await page.click('#connfab');
  await page.waitForSelector('.conn-palette');
}

/** Waits for the chat to ask for a field by its label (the demo assistant names it first). */
async function asked(page, label) {
  await page.waitForFunction((l) => [...document.querySelectorAll('.conn-bubble.agent .conn-bubble-text')]
    .some((b) => b.textContent?.startsWith(`${l} 값을 이 채팅창에 입력해 주세요.`) && b.textContent.endsWith('.')), label, { timeout: 10000 });
}

/** Types into the set-up chat and sends. */
async function say(page, text) {
  await page.fill('.conn-card .conn-input', text);
  await page.press('.conn-card .conn-input', 'Enter');
}

const phase = (page, p, timeout = 10000) => page.waitForSelector(`.conn-card[data-phase="${p}"]`, { timeout });

/** Keeps a picture of the dialog's state when CONN_SHOTS names a folder. */
async function shot(page, name) {
  const dir = process.env.CONN_SHOTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

suiteUnless('connectors end to end', unavailable() ?? accountCommandsMissing(), () => {
  const stack = new Stack();
  /** @type {import('playwright-core').Page} */
  let page;
  let context;
  let errors = [];
  const consoleLines = [];

  before(async () => {
    await stack.start();
    ({ page, context, errors } = await stack.open());
    page.on('console', (m) => consoleLines.push(m.text()));
    await signIn(page);
    await openChart(page);
  });
  after(async () => {
    await context?.close();
    await stack.stop();
  });

  const acme = async () => stack.admin('/state/workspaces/ws_acme');
  const requests = async (p) => (await stack.admin(`/requests?path=${encodeURIComponent(p)}`)).requests;

  test('the chart shows the placed grants as chips and the palette lists its sections', async () => {
    await page.waitForSelector('#deptview .dept-node[data-dept="d_mgmt"] .conn-chip');
    assert.equal(await page.textContent('#deptview .dept-node[data-dept="d_mgmt"] .conn-chip'), 'M');
    assert.equal(await page.getAttribute('#deptview .dept-node[data-dept="d_mgmt"] .conn-chip', 'title'), 'MS SQL Server');
    assert.ok(await page.$('#deptview .dept-node.owner .conn-chip'), 'the grant on the whole workspace sits on the owner node');
    await openPalette(page);
    await page.waitForSelector('.conn-inbox-row');
    const headings = await page.$$eval('.conn-palette .conn-section', (hs) => hs.map((h) => h.textContent));
    assert.deepEqual(headings, ['받은 위임요청', '활성 커넥터', '배치됨', '전체 카탈로그']);
    assert.deepEqual(await page.$$eval('.conn-catalog', (rs) => rs.map((r) => r.dataset.key)), ['postgres', 'ecount', 'slack', 'notion'],
      'slack has only a pending connection and stays in the catalog');
    assert.equal(await page.$('.conn-catalog[data-key="notion"] .conn-activate-row'), null, 'a connector coming soon has no activation');
    // Every catalog name shows whole beside its buttons.
    assert.deepEqual(await page.$$eval('.conn-catalog .conn-row-label', (ls) => ls.filter((l) => l.scrollWidth > l.clientWidth + 1).map((l) => l.textContent)), []);
    assert.deepEqual(await axeFindings(page), []);
  });

  test('delegation: the picker asks a member; the request lands in that member\'s inbox', async () => {
    await page.click('.conn-catalog[data-key="slack"] .conn-delegate-row');
    await page.waitForSelector('.conn-picker .conn-member');
    assert.deepEqual(await axeFindings(page), []);
    await page.click('.conn-picker .conn-member:has-text("Mina Park")');
    await page.waitForSelector('.conn-picker .conn-msg.ok');
    assert.equal(await page.textContent('.conn-picker .conn-msg'), '요청을 보냈습니다. 담당자가 완료하면 알려드립니다.');
    const r = (await acme()).activationRequests.find((x) => x.connectorKey === 'slack');
    assert.equal(r.assigneeUid, 'u_mina');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.conn-picker', { state: 'detached' });
  });

  test('a database connector: discovery, the safety number on first use, sealed delivery, the choice, a grant with its chip', async () => {
    await page.click('.conn-catalog[data-key="postgres"] .conn-activate-row');
    await phase(page, 'form');
    await asked(page, '사용자');
    // Discovery filled the matching candidate's host and port and shows its evidence.
    assert.equal(await page.textContent('.conn-values-summary'), '127.0.0.1 · 5432');
    assert.deepEqual(await page.$$eval('.conn-evidence li', (ls) => ls.map((l) => l.textContent)), ['로컬 포트 1433 응답', '레지스트리: PostgreSQL 16', '로컬 포트 5432 응답']);
    assert.deepEqual(await axeFindings(page), []);
    await say(page, 'app_reader');
    await asked(page, '암호');
    assert.equal(await page.getAttribute('.conn-card .conn-input', 'type'), 'password');
    await say(page, SECRETS[0]);
    await phase(page, 'oob');
    const shown = await page.$$eval('.conn-safety span', (s) => s.map((x) => x.textContent).join(' '));
    assert.equal(shown, (await stack.admin('/launcher/safety-number?deviceId=dev_hq_server')).safetyNumber, 'the number the launcher shows');
    assert.equal(await page.isDisabled('.conn-proceed'), true);
    assert.deepEqual(await axeFindings(page), []);
    assert.equal((await requests('/api/connector/credential/deliver')).length, 0, 'nothing is sealed before the check');
    await page.check('#conn-safety-ok');
    await page.click('.conn-proceed');
    await phase(page, 'choose');
    await page.selectOption('#conn-choose-db', 'ACME_HR');
    await page.click('.conn-apply');
    await phase(page, 'result');
    assert.equal(await page.textContent('.conn-card .conn-msg'), '연결 테스트 성공 — 접속정보가 런처에만 저장되었습니다');
    const deliveries = (await stack.admin('/launcher/deliveries')).deliveries.filter((x) => x.connectorKey === 'postgres');
    assert.deepEqual(deliveries[0].fieldNames, ['database', 'host', 'password', 'port', 'user']);
    await page.click('.conn-done');
    await page.waitForSelector('.conn-card', { state: 'detached' });

    // The new connection is active in the palette; place it on a department.
    const ref = deliveries[0].connectionRef;
    await page.waitForSelector(`.conn-palette .conn-row[data-ref="${ref}"] .conn-place`);
    await page.click(`.conn-palette .conn-row[data-ref="${ref}"] .conn-place`);
    await page.click('.conn-target[data-dept="d_sales"]');
    await page.waitForSelector('#deptview .dept-node[data-dept="d_sales"] .conn-chip');
    assert.equal(await page.textContent('#deptview .dept-node[data-dept="d_sales"] .conn-chip'), 'P');
    assert.ok((await acme()).grants.some((g) => g.connectionRef === ref && g.deptId === 'd_sales'));
    // The card grew by its chip: the sub-department's card moved down, clear of it.
    const [salesBottom, teamTop] = await page.evaluate(() => ['d_sales', 'd_sales_team'].map((id, i) => {
      const r = /** @type {HTMLElement} */ (document.querySelector(`#deptview [data-dept="${id}"]`)).getBoundingClientRect();
      return i === 0 ? r.bottom : r.top;
    }));
    assert.ok(teamTop > salesBottom, `영업팀 (top ${teamTop}) under the grown 영업 (bottom ${salesBottom})`);
    // The edges follow the taller node.
    const [d, bottom] = await page.evaluate(() => {
      const p = document.querySelector('#deptview path[data-tgt="d_sales_team"]');
      const parent = /** @type {HTMLElement} */ (document.querySelector('#deptview [data-dept="d_sales"]'));
      return [p?.getAttribute('d') ?? '', parent.offsetTop + parent.offsetHeight];
    });
    assert.equal(Number(d.split(' ')[2]), bottom);
  });

  test('a second activation on the same launcher is quiet; the launcher going offline mid-activation keeps the chat, and coming back asks for the secret again', async () => {
    await page.click('.conn-catalog[data-key="ecount"] .conn-activate-row');
    await phase(page, 'form');
    await asked(page, '사용자 ID (USER_ID)');
    await say(page, 'ECUSER');
    await asked(page, 'API 인증키 (API_CERT_KEY)');
    await stack.admin('/settings', { launcher: { orgId: 'ws_acme', online: false } });
    await say(page, SECRETS[1]);
    // Still the form: the chat kept, the launcher's last-seen time, and the promise to go on.
    await page.waitForSelector('.conn-card[data-phase="form"] .conn-waiting');
    assert.equal(await page.textContent('.conn-waiting .conn-notice-title'), '런처가 오프라인입니다');
    assert.match(await page.textContent('.conn-waiting .conn-notice p'), /^마지막 접속 .*\d.*연결되면 자동으로 계속됩니다\.$/);
    assert.ok(await page.$('.conn-bubble.user'), 'the chat is kept');
    assert.deepEqual(await axeFindings(page), []);
    await shot(page, '3-launcher-offline-waiting');
    const asks = (await requests('/api/connector/setup-chat')).length;
    await stack.admin('/settings', { launcher: { orgId: 'ws_acme', online: true } });
    // The status is asked again every 10 seconds; back online, the wiped secret is asked again.
    await page.waitForSelector('.conn-card .conn-waiting', { state: 'detached', timeout: 15000 });
    await page.waitForFunction((n) => document.querySelectorAll('.conn-bubble.agent').length > 0
      && [...document.querySelectorAll('.conn-bubble.agent .conn-bubble-text')].filter((b) => b.textContent?.startsWith('API 인증키 (API_CERT_KEY) 값을 이 채팅창에 입력해 주세요.')).length === 2, asks, { timeout: 10000 });
    assert.equal((await requests('/api/connector/setup-chat')).length, asks + 1, 'asked once more');
    await page.waitForSelector('.conn-card .conn-input[type="password"]');
    await shot(page, '4-launcher-back-asks-again');
    await say(page, SECRETS[1]);
    await phase(page, 'choose');
    assert.equal(await page.$('.conn-safety'), null, 'the pinned launcher needs no check');
    assert.deepEqual(await page.$$eval('#conn-choose-co option', (os) => os.map((o) => o.textContent)), ['—', '본사 (1000)', '부산 지점 (2000)', '3000']);
    await page.selectOption('#conn-choose-co', '2000');
    await page.click('.conn-apply');
    await phase(page, 'result');
    assert.equal(await page.textContent('.conn-card .conn-msg'), '연결 테스트 성공 — 접속정보가 런처에만 저장되었습니다');
    const ecount = (await stack.admin('/launcher/deliveries')).deliveries.find((x) => x.connectorKey === 'ecount');
    assert.deepEqual(ecount.fieldNames, ['api_cert_key', 'com_code', 'user_id']);
    await page.click('.conn-done');
  });

  test('the other user completes the delegated activation from the inbox on their own device', async () => {
    const mina = await stack.open();
    try {
      await signIn(mina.page, 'mina@tessel.test', 'mina1234');
      await mina.page.click('#sbws .ws-current');
      await mina.page.click('#sbws .ws-row[data-id=ws_acme]');
      await mina.page.waitForSelector('#app > .shell');
      await mina.page.waitForFunction(() => document.querySelector('#sbws .ws-name')?.textContent === '테셀랩');
      await openChart(mina.page);
      await openPalette(mina.page);
      await mina.page.waitForSelector('.conn-inbox-row:has-text("Slack")');
      assert.equal(await mina.page.textContent('.conn-inbox-row:has-text("Slack") .conn-row-sub'), '요청자: 김데모');
      await mina.page.click('.conn-inbox-row:has-text("Slack")');
      await phase(mina.page, 'form');
      await asked(mina.page, 'API 토큰');
      await say(mina.page, SECRETS[2]);
      // Her browser has no pin yet: the safety number first.
      await phase(mina.page, 'oob');
      await mina.page.check('#conn-safety-ok');
      await mina.page.click('.conn-proceed');
      await phase(mina.page, 'result');
      assert.equal(await mina.page.textContent('.conn-card .conn-msg'), '연결 테스트 성공 — 접속정보가 런처에만 저장되었습니다');
      assert.ok((await acme()).activationRequests.find((x) => x.connectorKey === 'slack')?.completedAt, 'the request is complete');
      const deliver = (await requests('/api/connector/credential/deliver')).at(-1);
      assert.equal(JSON.parse(deliver.body).activationComplete, true);
      await mina.page.click('.conn-done');
      await mina.page.waitForSelector('.conn-inbox-row:has-text("Slack")', { state: 'detached' });
      const storage = await mina.page.evaluate(() => JSON.stringify({ ...localStorage }));
      assert.ok(!storage.includes(SECRETS[2]));
    } finally {
      await mina.context.close();
    }
  });

  /** Mina (a manager) delegates a connector to the demo user through the service; the request's id. */
  async function delegatedToMe(connectorId) {
    const { token } = await stack.admin('/token', { email: 'mina@tessel.test' });
    const res = await fetch(`${stack.demo.service}/api/connector/activation/delegate?orgId=ws_acme`, {
      method: 'POST', headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ connectorId, assigneeUserId: 'u_demo' }),
    });
    const b = await res.json();
    assert.equal(b.ok, true, JSON.stringify(b));
    return b.requestId;
  }

  /** Opens the palette afresh so that its inbox is fetched now. */
  async function reopenPalette() {
    if (await page.$('.conn-palette')) {
      await page.keyboard.press('Escape');
      await page.waitForSelector('.conn-palette', { state: 'detached' });
    }
    await openPalette(page);
  }

  test('a delegated request that expired before it is opened says so, and leaves the inbox', async () => {
    const id = await delegatedToMe('mssql');
    await reopenPalette();
    await page.waitForSelector(`.conn-inbox-row[data-request="${id}"]`);
    // It expires while the palette shows it.
    await stack.admin(`/activation-requests/${id}`, { expire: true });
    await page.click(`.conn-inbox-row[data-request="${id}"]`);
    await phase(page, 'result');
    assert.equal(await page.textContent('.conn-card .conn-msg'), '이 요청은 만료되었습니다 — 새 요청을 받으세요');
    assert.ok(!(await page.textContent('.conn-card')).includes('이 조직에 연결된 런처가 없습니다'));
    assert.deepEqual(await axeFindings(page), []);
    await shot(page, '1-delegated-expired');
    await page.click('.conn-done');
    await page.waitForSelector('.conn-card', { state: 'detached' });
    await page.waitForSelector(`.conn-inbox-row[data-request="${id}"]`, { state: 'detached', timeout: 10000 });
  });

  test('a delegated request completed by someone else while open says so at the next call', async () => {
    const id = await delegatedToMe('mssql');
    await reopenPalette();
    await page.click(`.conn-inbox-row[data-request="${id}"]`);
    await phase(page, 'form');
    await asked(page, '아이디');
    await shot(page, '2a-delegated-open');
    await stack.admin(`/activation-requests/${id}`, { complete: true });
    await say(page, 'sa');
    await phase(page, 'result');
    assert.equal(await page.textContent('.conn-card .conn-msg'), '이 요청은 이미 완료되었습니다');
    assert.deepEqual(await axeFindings(page), []);
    await shot(page, '2b-delegated-completed-elsewhere');
    await page.click('.conn-done');
    await page.waitForSelector('.conn-card', { state: 'detached' });
  });

  test('the gate with the launcher offline and the progress phase are clean under axe; cancel returns to the chat', async () => {
    const id = await delegatedToMe('slack');
    await reopenPalette();
    await stack.admin('/settings', { launcher: { orgId: 'ws_acme', online: false } });
    await page.click(`.conn-inbox-row[data-request="${id}"]`);
    await page.waitForSelector('.conn-card[data-phase="gate"] .conn-notice.offline');
    assert.match(await page.textContent('.conn-card .conn-notice p'), /^마지막 접속 .*\d/);
    assert.deepEqual(await axeFindings(page), []);
    await shot(page, '0-gate-offline');
    await stack.admin('/settings', { launcher: { orgId: 'ws_acme', online: true } });
    try {
      await phase(page, 'form', 15000);
      await asked(page, 'API 토큰');
      // A slow relay holds the session phase while axe looks at it.
      await stack.admin('/settings', { relayDelayMs: 20000 });
      await say(page, SECRETS[4]);
      await phase(page, 'session');
      assert.deepEqual(await axeFindings(page), []);
      await shot(page, '5-progress');
      await page.click('.conn-card .conn-cancel');
      await phase(page, 'form');
      await page.keyboard.press('Escape');
      await page.waitForSelector('.conn-card', { state: 'detached' });
    } finally {
      await stack.admin('/settings', { relayDelayMs: 150 });
    }
  });

  test('after the launcher\'s key changed, the activation is blocked before anything is sealed', async () => {
    await stack.admin('/launcher/rotate-key', { deviceId: 'dev_hq_server' });
    const before = (await requests('/api/connector/credential/deliver')).length;
    // The inbox still holds the demo's own delegated ecount request.
    await page.waitForSelector('.conn-inbox-row:has-text("이카운트 ERP")');
    await page.click('.conn-inbox-row:has-text("이카운트 ERP")');
    await phase(page, 'form');
    await asked(page, '사용자 ID (USER_ID)');
    await say(page, 'ECUSER2');
    await asked(page, 'API 인증키 (API_CERT_KEY)');
    await say(page, SECRETS[3]);
    await phase(page, 'oob');
    assert.equal(await page.textContent('.conn-card .conn-notice-title'), '런처 신원이 변경되었습니다');
    assert.equal(await page.$('.conn-proceed'), null);
    assert.equal((await requests('/api/connector/credential/deliver')).length, before);
    await page.click('.conn-card .conn-cancel');
    await page.waitForSelector('.conn-card', { state: 'detached' });
  });

  test('no secret reached the page\'s storage, its console or the assistant; no page errors', async () => {
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    const chatRequests = await requests('/api/connector/setup-chat');
    const chats = JSON.stringify(chatRequests.map((r) => (r.body ? JSON.parse(r.body) : null)));
    for (const s of SECRETS) {
      assert.ok(!storage.includes(s), `storage holds ${s}`);
      assert.ok(!consoleLines.join('\n').includes(s), `console shows ${s}`);
      assert.ok(!chats.includes(s), `the assistant saw ${s}`);
    }
    assert.ok(chats.includes('app_reader'), 'the log holds what the assistant saw (plain values), so the absence above means something');
    assert.deepEqual(errors, []);
  });
});
