// The department chart end to end: Chromium on `tessel-cli serve` against the demo service
// (ws_acme: a tree, a detached department and one whose parent is gone). A real mouse draws
// connections and detaches, the service receives the calls, positions survive a reload, the
// talk button fills the composer, the service's refusals leave the chart as it was, and the
// chart's dialogs are reachable by keyboard and clean under axe-core.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { Stack, suiteUnless, unavailable, accountCommandsMissing, until, axeFindings, root, signIn } from './harness.js';


/** From the chat view to the chart: the corner toggles, as a user does. @param {import('playwright-core').Page} page */
async function openChart(page) {
  await page.click('#depttoggle');
  await page.click('#gridtoggle');
  await page.waitForSelector('.shell.dept #deptview .dept-node.owner');
}

suiteUnless('the department chart end to end', unavailable() ?? accountCommandsMissing(), () => {
  const stack = new Stack();
  /** @type {import('playwright-core').Page} */
  let page;
  let context;
  let errors = [];

  before(async () => {
    await stack.start();
    ({ page, context, errors } = await stack.open());
    await signIn(page);
    await openChart(page);
    await page.waitForSelector('#deptview .dept-node[data-dept="d_lab"]');
  });
  after(async () => {
    await context?.close();
    await stack.stop();
  });

  const node = (id) => `#deptview .dept-node[data-dept="${id}"]`;
  const edges = () => page.$$eval('#deptview svg.dept-edges path', (ps) => ps.map((p) => `${p.getAttribute('data-src')}>${p.getAttribute('data-tgt')}`).sort());
  const centre = async (sel) => {
    const b = await page.locator(sel).boundingBox();
    assert.ok(b, `${sel} is on screen`);
    return [b.x + b.width / 2, b.y + b.height / 2];
  };
  /** A real drag in small steps. */
  async function drag([x0, y0], [x1, y1]) {
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    await page.mouse.move(x1, y1, { steps: 14 });
    await page.mouse.up();
  }
  const patches = async (dept) =>
    (await stack.admin(`/requests?path=${encodeURIComponent(`/api/org/departments/${dept}`)}`)).requests
      .filter((r) => r.method === 'PATCH' && r.status)
      .map((r) => ({ status: r.status, body: r.body === undefined ? null : JSON.parse(r.body) }));
  const serviceParent = async (dept) => (await stack.admin('/state/workspaces/ws_acme')).departments.find((d) => d.id === dept).parentId;

  test('the demo tree is drawn: owner, departments with dots and members, edges', async () => {
    assert.deepEqual(await page.$$eval('#deptview .dept-node.dept', (ns) => ns.map((n) => n.dataset.dept)), ['d_mgmt', 'd_sales', 'd_sales_team', 'd_dev', 'd_dev_fe', 'd_lab', 'd_cs']);
    assert.equal(await page.textContent('#deptview .dept-node.owner .dept-node-name'), '테셀랩');
    assert.equal(await page.textContent('#deptview .dept-node.owner .dept-node-role'), '워크스페이스 오너');
    assert.deepEqual(await edges(), ['__owner__>d_cs', '__owner__>d_dev', '__owner__>d_mgmt', '__owner__>d_sales', 'd_dev>d_dev_fe', 'd_sales>d_sales_team']);
    assert.equal(await page.$$eval(`${node('d_mgmt')} .dept-agent-dot`, (ds) => ds.length), 3, 'the head and two agents');
    assert.equal(await page.getAttribute(`${node('d_mgmt')} .dept-member`, 'data-subtree'), '1');
    // Edges start at the measured bottom of their parent.
    const [d, b] = await page.evaluate(() => {
      const p = document.querySelector('#deptview path[data-tgt="d_sales_team"]');
      const parent = /** @type {HTMLElement} */ (document.querySelector('#deptview [data-dept="d_sales"]'));
      return [p.getAttribute('d'), parent.offsetTop + parent.offsetHeight];
    });
    assert.equal(Number(d.split(' ')[2]), b);
    assert.deepEqual(errors, []);
  });

  /** Cards that lie over an edge: points along its path, and the card the window shows there. */
  const cardsOverEdge = (src, tgt) => page.evaluate(([a, b]) => {
    const p = /** @type {SVGPathElement} */ (document.querySelector(`#deptview path[data-src="${a}"][data-tgt="${b}"]`));
    const m = /** @type {DOMMatrix} */ (p.getScreenCTM());
    const over = new Set();
    const n = 48;
    for (let i = 1; i < n; i++) {
      const q = p.getPointAtLength((p.getTotalLength() * i) / n);
      const card = document.elementFromPoint(m.a * q.x + m.c * q.y + m.e, m.b * q.x + m.d * q.y + m.f)?.closest('.dept-node');
      const id = card ? /** @type {HTMLElement} */ (card).dataset.dept ?? '__owner__' : null;
      if (id && id !== a && id !== b) over.add(id);
    }
    return [...over];
  }, [src, tgt]);
  /** A point of the viewport over no card, control or edge: bare canvas. */
  const emptyPoint = () => page.evaluate(() => {
    const v = /** @type {HTMLElement} */ (document.getElementById('deptviewport')).getBoundingClientRect();
    for (let y = v.bottom - 120; y > v.top + 200; y -= 20) {
      for (let x = v.right - 120; x > v.left + 240; x -= 20) {
        const el = document.elementFromPoint(x, y);
        if (el && (el.id === 'deptviewport' || el.id === 'deptview' || el.classList.contains('dept-canvas'))) return [x, y];
      }
    }
    throw new Error('no bare canvas in the viewport');
  });
  const rect = (sel) => page.$eval(sel, (e) => { const r = e.getBoundingClientRect(); return { l: r.left, t: r.top, r: r.right, b: r.bottom }; });
  const intersect = (a, b) => a.l < b.r && b.l < a.r && a.t < b.b && b.t < a.b;

  test('a fitted chart fits the window again when it shrinks and when it grows back', async () => {
    const inside = async () => {
      const v = await rect('#deptviewport');
      const c = await rect('#deptview .dept-canvas');
      return c.l >= v.l - 1 && c.t >= v.t - 1 && c.r <= v.r + 1 && c.b <= v.b + 1;
    };
    assert.ok(await inside(), 'fitted at first');
    await page.setViewportSize({ width: 760, height: 560 });
    await until(inside, 5000, 'fitted in the smaller window');
    await page.setViewportSize({ width: 1040, height: 720 });
    await until(async () => (await inside()) && (await rect('#deptview .dept-canvas')).r - (await rect('#deptview .dept-canvas')).l > 760, 5000, 'fitted in the larger window');
  });

  test('the selected department’s talk button lies above its sub-department’s card, clear of it', async () => {
    await page.click(`${node('d_sales')} .dept-node-name`);
    await page.waitForSelector(`${node('d_sales')} .dept-talk`);
    const talk = await rect(`${node('d_sales')} .dept-talk`);
    assert.equal(intersect(talk, await rect(node('d_sales_team'))), false, 'clear of the child card');
    const top = await page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.className, [(talk.l + talk.r) / 2, (talk.t + talk.b) / 2]);
    assert.equal(top, 'dept-talk', 'nothing covers it');
  });

  test('a connection drawn with the mouse re-parents: the service gets the call and the edge moves', async () => {
    await page.hover(node('d_sales'));
    const from = await centre(`${node('d_sales')} > .dept-handle.bottom`);
    await drag(from, await centre(node('d_lab')));
    await until(async () => (await edges()).includes('d_sales>d_lab'), 5000, 'the new edge');
    await until(async () => (await patches('d_lab')).length === 1, 5000, 'the PATCH');
    assert.deepEqual(await patches('d_lab'), [{ status: 200, body: { parentId: 'd_sales' } }]);
    assert.equal(await serviceParent('d_lab'), 'd_sales');
    // 연구소 sat in 영업's row, right of the tree: it moved under 영업, where its new link shows.
    const parent = await rect(node('d_sales'));
    assert.ok((await rect(node('d_lab'))).t > parent.b, 'under its new parent');
    assert.deepEqual(await cardsOverEdge('d_sales', 'd_lab'), [], 'no card over the new link');
  });

  test('a drag from the top handle to empty canvas detaches', async () => {
    await page.hover(node('d_lab'));
    const from = await centre(`${node('d_lab')} > .dept-handle.top`);
    const to = await emptyPoint();
    await drag(from, to);
    await until(async () => !(await edges()).some((e) => e.endsWith('>d_lab')), 5000, 'the edge gone');
    await until(async () => (await serviceParent('d_lab')) === '__detached__', 5000, 'the service detached it');
  });

  test('a re-parent the service refuses puts the edge back and changes nothing there', async () => {
    await stack.admin('/fail', { path: '/api/org/departments/d_cs', method: 'PATCH', status: 500, body: { error: 'boom' } });
    await page.hover(node('d_dev'));
    await drag(await centre(`${node('d_dev')} > .dept-handle.bottom`), await centre(node('d_cs')));
    await until(async () => (await patches('d_cs')).length === 1, 5000, 'the refused PATCH');
    await until(async () => (await edges()).includes('__owner__>d_cs') && !(await edges()).includes('d_dev>d_cs'), 5000, 'the old edge back');
    assert.equal(await serviceParent('d_cs'), 'd_gone');
    assert.equal(await page.$('.dept-toast.show'), null, 'no message');
  });

  test('auto-arrange saves every node; detached departments go right of the tree', async () => {
    const since = (await stack.admin('/requests?path=/api/org/positions')).requests.length;
    await page.click('#deptarrange');
    await until(async () => Object.keys((await stack.admin('/state/workspaces/ws_acme')).positions).length === 8, 5000, 'eight positions');
    const pos = (await stack.admin('/state/workspaces/ws_acme')).positions;
    const posts = (await stack.admin('/requests?path=/api/org/positions')).requests.slice(since).filter((r) => r.method === 'POST');
    assert.equal(posts.length, 8);
    const treeRight = Math.max(...['__owner__', 'd_mgmt', 'd_sales', 'd_sales_team', 'd_dev', 'd_dev_fe', 'd_cs'].map((id) => pos[id].x));
    assert.equal(pos.d_lab.x, treeRight + 180 + 80);
    assert.equal(pos.d_lab.y, 40);
    assert.equal(await page.$eval(node('d_lab'), (n) => n.style.left), `${pos.d_lab.x}px`);
  });

  test('a dragged node keeps its place across a reload', async () => {
    const [x, y] = await centre(`${node('d_cs')} .dept-node-name`);
    await drag([x, y], [x + 40, y + 150]);
    await until(async () => {
      const p = (await stack.admin('/state/workspaces/ws_acme')).positions.d_cs;
      return p && p.y > 200;
    }, 5000, 'the saved place');
    const saved = (await stack.admin('/state/workspaces/ws_acme')).positions.d_cs;
    assert.ok(Number.isInteger(saved.x) && Number.isInteger(saved.y), 'whole pixels');
    await page.reload();
    await page.waitForSelector('#app > .shell', { timeout: 10000 });
    await openChart(page);
    await page.waitForSelector(node('d_cs'));
    // The connector chips, which may arrive after the first drawing, make the owner's card
    // taller: the cards under it keep their distance from it (the move is saved), and the place
    // stays the user's otherwise.
    await page.waitForSelector('#deptview .dept-node.owner .conn-chip');
    // Chips may keep arriving for a moment, and each push is saved after it is drawn: wait until
    // the drawn place and the saved one agree.
    /** @type {{x: number, y: number}} */
    let after = saved;
    await until(async () => {
      after = (await stack.admin('/state/workspaces/ws_acme')).positions.d_cs;
      const drawn = await page.$eval(node('d_cs'), (n) => [n.style.left, n.style.top]);
      return drawn[0] === `${after.x}px` && drawn[1] === `${after.y}px`;
    }, 5000, 'the drawn place saved');
    assert.equal(after.x, saved.x);
    assert.ok(after.y >= saved.y && after.y < saved.y + 40, `${saved.y} → ${after.y}`);
  });

  test('the talk button addresses the composer to the department', async () => {
    await page.click(`${node('d_sales')} .dept-node-name`);
    await page.click(`${node('d_sales')} .dept-talk`);
    await page.waitForSelector('.shell:not(.dept) #inp');
    assert.equal(await page.inputValue('#inp'), '@영업 ');
    assert.equal(await page.evaluate(() => document.activeElement?.id), 'inp');
    await page.fill('#inp', '');
    await openChart(page);
  });

  test('keyboard: a node, its prompt dialog and the member menu; axe finds nothing', async () => {
    await page.waitForSelector(node('d_mgmt'));
    await page.focus(node('d_mgmt'));
    await page.keyboard.press('Enter');
    await page.waitForSelector(`${node('d_mgmt')}.selected .dept-talk`);
    // The talk button follows the node's connector chips and member icons in the tab order.
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'conn-chip');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.member), 'u_demo');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'dept-talk');
    await page.focus(node('d_mgmt'));
    await page.keyboard.press('Enter');
    await page.waitForSelector('.prompt-card');
    assert.equal(await page.textContent('.prompt-card .prompt-title'), '경영지원 부서장 프롬프트');
    assert.match(await page.textContent('.prompt-card .prompt-body'), /경영지원 부서장이다/);
    assert.deepEqual(await axeFindings(page), []);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.prompt-card', { state: 'detached' });
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.dept), 'd_mgmt', 'focus back on the node');

    await page.focus(`${node('d_mgmt')} .dept-member`);
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dept-menu [role=menuitemcheckbox][aria-checked=true]');
    assert.deepEqual(await axeFindings(page), []);
    await page.keyboard.press('Escape');
    await page.waitForSelector('.dept-menu', { state: 'detached' });
    assert.deepEqual(await axeFindings(page), [], 'the chart itself');
  });

  test('a sub-department right the worker refuses: the failure toast and the icon as it was', async () => {
    await stack.admin('/fail', { target: 'worker', path: '/dept-members/subtree-read', method: 'POST', status: 403, body: { error: 'forbidden' } });
    const icon = `${node('d_dev')} .dept-member`;
    assert.equal(await page.getAttribute(icon, 'data-subtree'), '1');
    await page.click(icon, { button: 'right' });
    await page.click('.dept-menu [role=menuitemcheckbox]');
    await page.waitForSelector('.dept-toast.show');
    assert.equal(await page.textContent('.dept-toast'), '변경하지 못했어요. 잠시 후 다시 시도해주세요.');
    await until(async () => (await page.getAttribute(icon, 'data-subtree')) === '1', 3000, 'the icon back');

    await page.click(icon, { button: 'right' });
    await page.click('.dept-menu [role=menuitemcheckbox]');
    await until(async () => (await page.textContent('.dept-toast')) === 'Mina Park님의 하위 부서 열람을 껐어요', 5000, 'the applied toast');
    const dev = (await stack.admin('/state/workspaces/ws_acme')).departments.find((d) => d.id === 'd_dev');
    assert.equal(dev.members[0].subtreeRead, false);
  });

  test('the chart as the screenshot shows it', async () => {
    await page.click('#zoomreset');
    await page.mouse.move(5, 5);
    await page.screenshot({ path: path.join(root, 'build/chart-e2e.png') });
  });

  test('a first load the service refuses shows the failure text; after a switch, a member’s chart has no editing', async () => {
    const second = await stack.browser.newContext({ viewport: { width: 1040, height: 720 }, locale: 'ko-KR' });
    const p = await second.newPage();
    // Refused from the start (the composer asks for the list too, and would fill the cache).
    await stack.admin('/fail', { path: '/api/org/departments', method: 'GET', status: 500, body: { error: 'down' }, times: 0 });
    await p.goto(stack.serve.url);
    await signIn(p);
    await p.click('#depttoggle');
    await p.click('#gridtoggle');
    await p.waitForSelector('#deptview .dept-status');
    await stack.admin('/rules', undefined, 'DELETE');
    assert.equal(await p.textContent('#deptview .dept-status'), '부서 구조도를 불러오지 못했어요.');
    assert.equal(await p.$('#deptview .dept-node'), null);

    // To Globex, where the demo user is a plain member and the service uses the other field names.
    await p.click('#depttoggle');
    await p.click('#sbws .ws-current');
    await p.click('#sbws .ws-row');
    await p.waitForFunction(() => document.querySelector('#sbws .ws-current')?.textContent.includes('Globex'));
    await openChart(p);
    await p.waitForSelector('#deptview .dept-node[data-dept="d_ops_wh"]');
    assert.deepEqual(await p.$$eval('#deptview .dept-member', (ms) => ms.map((m) => [m.dataset.member, m.dataset.subtree, m.hasAttribute('tabindex')])), [
      ['u_mina', '1', false],
      ['u_demo', '0', false],
    ]);
    assert.equal(await p.$('#deptview .dept-handle'), null);
    assert.equal(await p.$('#deptarrange'), null);
    assert.equal(await p.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith('fz_org_pos_ws_acme')).length), 0, 'the old workspace’s positions are gone');
    assert.deepEqual(await axeFindings(p), []);
    await second.close();
  });
});
