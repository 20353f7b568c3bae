// The agent chat end to end: Chromium on `tessel-cli serve`, the demo service's worker with its
// scripted agent; the control surface pushes the frames a test needs and shows what the page sent.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { signedInSuite, until, axeFindings, root } from './harness.js';
import { codeListing } from '../../../tools/devservice/src/agent.js';

signedInSuite('the agent chat end to end', (s) => {
  const { stack } = s;
  /** @type {import('playwright-core').Page} */
  let page;
  /** @type {string[]} */
  let errors = [];

  before(async () => {
    ({ page, errors } = s);
    await page.waitForSelector('#convos .convo-row');
  });

  const bubbles = () =>
    page.$$eval('#msgs .msg', (els) =>
      els.map((m) => ({
        who: m.classList.contains('user') ? 'user' : 'bot',
        // The general agent's own name ("TESSEL") heads its replies too; only departments count here.
        from: m.querySelector('.msg-from:not(.general)')?.textContent ?? '',
        text: (m.querySelector('.msg-text, .msg-body') ?? m).textContent,
      })),
    );
  // What the page sent after `since`, or null while nothing has arrived (for `until`).
  const sentSince = async (type, since) => {
    const list = (await stack.frames(type, since)).map((e) => e.frame);
    return list.length ? list : null;
  };
  const currentConversation = () => page.evaluate(async () => (await import('/chat/index.js')).chatState().currentConversation);

  async function send(text) {
    await page.fill('#inp', text);
    await page.press('#inp', 'Enter');
  }

  test('the list shows report and chat sections, collapsible by keyboard', async () => {
    assert.deepEqual(await page.$$eval('.convo-section', (els) => els.map((e) => e.textContent)), ['업무 보고', '채팅']);
    await page.focus('.convo-section[data-section=reports]');
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('.convo-section[data-section=reports]', 'aria-expanded'), 'false');
    assert.equal(await page.evaluate(() => localStorage.getItem('fz_convo_collapsed')), '["reports"]');
    await page.keyboard.press(' ');
    assert.equal(await page.getAttribute('.convo-section[data-section=reports]', 'aria-expanded'), 'true');
  });

  test('a message gets a streamed reply in a new conversation', async () => {
    const since = await stack.lastFrameSeq();
    await send('안녕하세요, 이번 주 일정 알려줘');
    const [chat] = await until(() => sentSince('chat', since), 5000, 'chat frame');
    assert.match(chat.id, /^c-[0-9a-z]+$/);
    assert.equal(chat.conversationId, '');
    assert.equal(chat.orgId, 'ws_acme');
    assert.equal(chat.deptId, '');
    await page.waitForFunction(() => document.querySelector('#msgs .msg.bot pre'), null, { timeout: 10000 });
    await page.waitForFunction(() => document.querySelector('#msgs .msg.bot')?.textContent.includes('데모 응답입니다'), null, { timeout: 10000 });
    const b = await bubbles();
    assert.equal(b.length, 2);
    assert.equal(b[0].text, '안녕하세요, 이번 주 일정 알려줘');
    assert.equal(b[1].from, '', 'TESSEL carries no label');
    assert.ok(await page.$('#msgs .msg.bot table th'));
    assert.equal(await page.textContent('#step'), '');
    const created = await currentConversation();
    assert.match(created, /^c/);
    await page.waitForSelector(`.convo-row.active[data-id="${created}"]`);

    const since2 = await stack.lastFrameSeq();
    await send('/both 두 부서에 물어봐');
    const [second] = await until(() => sentSince('chat', since2), 5000, 'second chat frame');
    assert.equal(second.conversationId, created);
    // Two interleaved streams (TESSEL's and a department's) land in two bubbles.
    const replies = async () => (await bubbles()).slice(3);
    await until(async () => (await replies()).length === 2 && (await replies()).every((x) => x.text.includes('데모 응답입니다')), 10000, 'two streams');
    const [plain, labelled] = await replies();
    assert.equal(plain.from, "");
    assert.ok(labelled.from !== "" && labelled.text.startsWith(`${labelled.from} 답변`), 'the department labels its own answer');
  });

  test('chunks for another conversation or another user are not shown', async () => {
    const current = await currentConversation();
    const before = (await bubbles()).length;
    const push = (frame, extra = {}) => stack.admin('/push', { orgId: 'ws_acme', frame: { type: 'chat_chunk', streamId: 'x', ...frame }, ...extra });
    await push({ conversationId: 'c_other', delta: 'elsewhere' });
    await push({ conversationId: current, delta: 'not yours', uid: 'u_mina' });
    await push({ conversationId: current, streamId: 'y', delta: 'mine', uid: 'u_demo' });
    await page.waitForFunction((n) => document.querySelectorAll('#msgs .msg').length === n + 1, before);
    // A streamed bubble is drawn first and filled as its text is revealed.
    await until(async () => (await bubbles()).at(-1).text !== '', 5000, 'the chunk drawn');
    const all = await bubbles();
    assert.equal(all.length, before + 1, 'only the chunk for this user and conversation is shown');
    assert.equal(all.at(-1).text, 'mine');
  });

  test('rename and delete through the menu and dialogs', async () => {
    const current = await currentConversation();
    const row = `.convo-row[data-id="${current}"]`;
    await page.click(row, { button: 'right' });
    await page.waitForSelector('.ctx-menu');
    await page.keyboard.press('Enter');
    const field = '[role=dialog] input';
    await page.waitForSelector(field);
    await page.keyboard.type('회의 준비');
    await page.keyboard.press('Enter');
    await page.waitForFunction((sel) => document.querySelector(sel)?.textContent === '회의 준비', row);
    await page.waitForSelector('[role=dialog]', { state: 'detached' });

    await page.focus(row);
    await page.keyboard.press('Shift+F10');
    await page.waitForSelector('.ctx-menu');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await page.waitForSelector('[role=alertdialog]');
    assert.equal(await page.textContent('[role=alertdialog] .dialog-desc'), "'회의 준비' 대화를 삭제할까요? 되돌릴 수 없어요.");
    assert.deepEqual(await axeFindings(page), []);
    await page.click('[role=alertdialog] .btn.danger');
    await page.waitForFunction((sel) => !document.querySelector(sel), row);
    assert.equal(await currentConversation(), '');
    assert.deepEqual(await bubbles(), []);
    assert.equal(await page.isVisible('#empty'), true);
  });

  test('a small PNG travels inline, a PDF is uploaded', async () => {
    const png = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 64;
      c.height = 40;
      const g = c.getContext('2d');
      g.fillStyle = '#0915ff';
      g.fillRect(0, 0, 64, 40);
      return c.toDataURL('image/png').split(',')[1];
    });
    await page.setInputFiles('#imgfile', [
      { name: 'dot.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') },
      { name: '보고서.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4\n% demo\n%%EOF\n') },
    ]);
    await page.waitForFunction(() => [...document.querySelectorAll('#imgpreview .att')].every((e) => e.dataset.status === 'ready') && document.querySelectorAll('#imgpreview .att').length === 2, null, { timeout: 8000 });
    assert.equal(await page.isDisabled('#send'), true, 'no send without text');
    await page.screenshot({ path: path.join(root, 'build/chat-e2e-strip.png') });
    const uploads = (await stack.admin('/requests?path=/upload&target=worker')).requests.filter((r) => r.method === 'POST');
    assert.equal(uploads.length, 1);
    assert.match(uploads[0].path, /[?&]name=%EB%B3%B4%EA%B3%A0%EC%84%9C\.pdf/);
    assert.match(uploads[0].headers.authorization, /^Bearer /);
    const since = await stack.lastFrameSeq();
    await send('첨부 확인해줘');
    const [chat] = await until(() => sentSince('chat', since), 5000, 'chat with attachments');
    assert.equal(chat.images.length, 1);
    assert.match(chat.images[0].data, /^data:image\/png;base64,/);
    assert.equal(chat.attachments.length, 1);
    assert.equal(chat.attachments[0].name, '보고서.pdf');
    assert.equal(chat.attachments[0].mediaType, 'application/pdf');
    assert.equal(await page.isHidden('#imgpreview'), true, 'strip emptied after the send');
    await page.waitForSelector('#msgs .msg.user .msg-img');
    assert.ok(await page.$('#msgs .msg.user .msg-doc'));
    await page.waitForFunction(() => document.querySelector('#msgs .msg.bot')?.textContent.includes('보고서.pdf (확인함)'), null, { timeout: 10000 });
  });

  test('a large photograph is re-encoded as JPEG in the page before it travels', async () => {
    // Noise does not compress: a PNG of several megabytes, over the pass-through size.
    const png = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 1400;
      c.height = 1000;
      const g = c.getContext('2d');
      const img = g.createImageData(c.width, c.height);
      let x = 12345;
      for (let i = 0; i < img.data.length; i++) {
        x = (x * 1103515245 + 12345) & 0x7fffffff;
        img.data[i] = i % 4 === 3 ? 255 : x & 255;
      }
      g.putImageData(img, 0, 0);
      return c.toDataURL('image/png').split(',')[1];
    });
    assert.ok(png.length * 0.75 > 512000);
    await page.setInputFiles('#imgfile', [{ name: 'noise.png', mimeType: 'image/png', buffer: Buffer.from(png, 'base64') }]);
    await page.waitForSelector('#imgpreview .att[data-status=ready]', { timeout: 15000 });
    const since = await stack.lastFrameSeq();
    await send('사진 봐줘');
    const [chat] = await until(() => sentSince('chat', since), 5000, 'chat with the photograph');
    const travelled = chat.images?.[0]?.data ?? null;
    if (travelled) {
      assert.match(travelled, /^data:image\/jpeg;base64,/);
      assert.ok(travelled.length * 0.75 <= 716800 + 2);
    } else {
      assert.equal(chat.attachments[0].mediaType, 'image/jpeg');
      assert.ok(chat.attachments[0].size > 716800);
    }
  });

  test('a reply while the window has no focus raises a notice that opens its conversation', async () => {
    await page.evaluate(() => {
      const Real = window.Notification;
      window.__notices = [];
      window.Notification = class extends Real {
        constructor(title, options) {
          super(title, options);
          window.__notices.push({ title, body: options.body, tag: options.tag, notice: this });
        }
        static get permission() {
          return 'granted';
        }
      };
      document.hasFocus = () => false;
    });
    const target = await page.getAttribute('#convos .convo-row:not(.active)', 'data-id');
    await stack.admin('/push', { orgId: 'ws_acme', frame: { type: 'chat', conversationId: target, text: '알림 '.repeat(60) } });
    await stack.admin('/push', { orgId: 'ws_acme', frame: { type: 'chat', conversationId: target, text: 'not mine', uid: 'u_mina' } });
    await page.waitForFunction(() => window.__notices.length > 0);
    await new Promise((r) => setTimeout(r, 300));
    const notices = await page.evaluate(() => window.__notices.map(({ title, body, tag }) => ({ title, body, tag })));
    const wsName = await page.evaluate(async () => (await import('/core/session.js')).getWsName());
    assert.equal(wsName, '테셀랩의 회사');
    assert.deepEqual(notices, [{ title: wsName, body: '알림 '.repeat(60).slice(0, 140), tag: target }]);
    const since = await stack.lastFrameSeq();
    await page.evaluate(() => window.__notices[0].notice.onclick());
    const [asked] = await until(() => sentSince('convo_history', since), 5000, 'history of the noticed conversation');
    assert.equal(asked.conversationId, target);
    assert.equal(await currentConversation(), target);
  });

  test('ten files picked with three present: five join the strip and the notice shows', async () => {
    const pdf = (name) => ({ name, mimeType: 'application/pdf', buffer: Buffer.from(`%PDF-1.4\n% ${name}\n%%EOF\n`) });
    const ready = (n) => page.waitForFunction((count) => {
      const atts = [...document.querySelectorAll('#imgpreview .att')];
      return atts.length === count && atts.every((e) => e.dataset.status === 'ready');
    }, n, { timeout: 10000 });
    await page.setInputFiles('#imgfile', [pdf('a.pdf'), pdf('b.pdf'), pdf('c.pdf')]);
    await ready(3);
    assert.equal(await page.$('#imgpreview .att-notice'), null);
    await page.setInputFiles('#imgfile', Array.from({ length: 10 }, (_, i) => pdf(`n${i}.pdf`)));
    await ready(8);
    assert.equal(await page.textContent('#imgpreview .att-notice'), '첨부는 최대 8개까지예요');
    assert.deepEqual(
      await page.$$eval('#imgpreview .att', (els) => els.map((e) => e.textContent.trim())),
      ['a.pdf', 'b.pdf', 'c.pdf', 'n0.pdf', 'n1.pdf', 'n2.pdf', 'n3.pdf', 'n4.pdf'],
    );
    while (await page.$('#imgpreview .att-remove')) await page.click('#imgpreview .att-remove');
    assert.equal(await page.isHidden('#imgpreview'), true, 'removing the last entry clears the notice');
  });

  test('a dropped worker channel reconnects and leaves the open conversation as it was', async () => {
    const open = await currentConversation();
    assert.notEqual(open, '');
    const shown = await bubbles();
    await page.evaluate(() => { document.querySelector('#msgs .msg').dataset.kept = 'yes'; });
    const since = await stack.lastFrameSeq();
    assert.ok((await stack.admin('/drop-worker', {})).dropped >= 1);
    await until(() => sentSince('register', since), 10000, 'a new registration');
    await until(() => sentSince('convo_list', since), 5000, 'the list asked for again');
    assert.equal(await currentConversation(), open);
    assert.deepEqual(await bubbles(), shown);
    assert.equal(await page.getAttribute('#msgs .msg', 'data-kept'), 'yes', 'the pane was not redrawn');
    const since2 = await stack.lastFrameSeq();
    await send('/whole 다시 연결됐나요?');
    const [chat] = await until(() => sentSince('chat', since2), 5000, 'chat after the reconnection');
    assert.equal(chat.conversationId, open);
    await page.waitForFunction((n) => document.querySelectorAll('#msgs .msg').length >= n + 2, shown.length, { timeout: 10000 });
  });

  test('a conversation announced after the deadline is not adopted', async () => {
    await stack.admin('/settings', { createdDelayMs: 800 });
    try {
      await page.click('#newchat');
      const since = await stack.lastFrameSeq();
      await send('늦게 만들어지는 대화');
      await until(() => sentSince('chat', since), 5000, 'chat frame');
      // The page's clock jumps past the 60 seconds while the announcement is on its way.
      await page.evaluate(() => {
        const real = Date.now.bind(Date);
        window.__realNow = real;
        Date.now = () => real() + 61000;
      });
      await until(() => sentSince('convo_list', since), 5000, 'the list asked for after the late announcement');
      assert.equal(await currentConversation(), '');
      assert.equal(await page.$('.convo-row.active'), null);
    } finally {
      await page.evaluate(() => { if (window.__realNow) Date.now = window.__realNow; });
      await stack.admin('/settings', { createdDelayMs: 0 });
    }
  });

  test('the mention pop-up by keyboard addresses a department', async () => {
    await page.click('#newchat');
    await page.focus('#inp');
    await page.keyboard.type('@영');
    await page.waitForSelector('#mentionpop:not([hidden]) [role=option]');
    assert.deepEqual(await page.$$eval('#mentionpop [role=option]', (els) => els.map((e) => e.textContent)), ['@경영지원', '@영업', '@영업팀']);
    await page.keyboard.type('업');
    await page.waitForFunction(() => document.querySelectorAll('#mentionpop [role=option]').length === 2);
    assert.deepEqual(await page.$$eval('#mentionpop [role=option]', (els) => els.map((e) => e.textContent)), ['@영업', '@영업팀']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.getAttribute('#inp', 'aria-activedescendant'), 'mention-1');
    await page.screenshot({ path: path.join(root, 'build/chat-e2e-mention.png') });
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#inp'), '@영업팀 ');
    assert.equal(await page.isHidden('#mentionpop'), true);
    await page.keyboard.type('실적 알려줘');
    const since = await stack.lastFrameSeq();
    await page.keyboard.press('Enter');
    const [chat] = await until(() => sentSince('chat', since), 5000, 'addressed chat');
    const depts = (await stack.admin('/state/workspaces/ws_acme')).departments;
    assert.equal(chat.deptId, depts.find((d) => d.name === '영업팀').id);
    await page.waitForFunction(() => document.querySelector('#msgs .msg.bot .msg-from')?.textContent === '영업팀', null, { timeout: 10000 });
    await page.keyboard.type('@영');
    await page.waitForSelector('#mentionpop:not([hidden])');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#mentionpop'), true);
    assert.deepEqual(await axeFindings(page), []);
    await page.screenshot({ path: path.join(root, 'build/chat-e2e-reply.png') });
    assert.deepEqual(errors, []);
  });

  test('long: a 5,000-message history opens with its newest messages and builds older ones on the way up; a 100 KB listing streams in', async () => {
    const long = await stack.openSignedIn('long@tessel.test', 'long1234');
    try {
      const p = long.page;
      await p.click('.convo-row[data-id="c_long"]');
      await p.waitForFunction(() => document.querySelectorAll('#msgs .msg').length > 0 && !document.querySelector('#msgs .msg-loading'));
      const count = () => p.$$eval('#msgs .msg', (els) => els.length);
      const built = await count();
      assert.ok(built >= 40 && built <= 200, `${built} messages built at first`);
      assert.ok(await p.evaluate(() => {
        const sc = document.querySelector('.conversation');
        return sc.scrollHeight - sc.scrollTop - sc.clientHeight < 2;
      }), 'the view starts at the bottom');
      // Scrolling to the top builds the next batch above; the message at the top stays in view.
      const probe = await p.evaluate(() => {
        const sc = document.querySelector('.conversation');
        sc.scrollTop = 0;
        const first = document.querySelector('#msgs .msg');
        first.id = 'probe';
        return first.getBoundingClientRect().top;
      });
      await p.waitForFunction((n) => document.querySelectorAll('#msgs .msg').length > n, built);
      const after = await p.evaluate(() => document.getElementById('probe').getBoundingClientRect().top);
      assert.ok(Math.abs(after - probe) < 2, `the message in view moved from ${probe} to ${after}`);

      await p.click('#newchat');
      await p.fill('#inp', '/listing');
      await p.press('#inp', 'Enter');
      await p.waitForFunction(() => document.querySelector('#msgs .msg.bot:last-child')?.textContent.includes('끝까지 확인해 주세요.'), null, { timeout: 120000 });
      // Streamed in 20-character pieces and shown frame by frame, it ends as a fresh render would show it.
      const same = await p.evaluate(async (text) => {
        const { renderMarkdown } = await import('/chat/markdown.js');
        const fresh = document.createElement('div');
        fresh.innerHTML = renderMarkdown(text);
        // The reply's body, without the copy buttons its code blocks get once it is complete.
        const body = document.querySelector('#msgs .msg.bot:last-child .msg-body').cloneNode(true);
        body.querySelectorAll('.code-copy').forEach((b) => b.remove());
        return body.innerHTML === fresh.innerHTML;
      }, codeListing());
      assert.ok(same, 'the streamed listing equals a fresh render');
      assert.deepEqual(long.errors, []);
    } finally {
      await long.context.close();
    }
  });
});
