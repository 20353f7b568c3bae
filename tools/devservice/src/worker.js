// The worker: the WebSocket channel /ws/v2 with its frames, and the HTTP
// endpoints /upload, /file and /dept-members/subtree-read. Every use needs
// a worker token issued by the service.

import crypto from 'node:crypto';
import { WebSocketServer } from 'ws';
import {
  HttpError, Router, readBody, readJsonObject, redactedPath, sendBytes, sleep,
} from './http.js';
import { bearer } from './tokens.js';
import { isManager, membership, newId } from './state.js';
import { memberUserId } from './service.js';
import * as agent from './agent.js';

const MAX_UPLOAD = 20 * 1024 * 1024;

export class Worker {
  constructor(ctx) {
    this.ctx = ctx;
    this.clients = new Set();
    // The chat messages taken, by user and message id: a message sent again (the page retries
    // one it never saw answered) is not run twice.
    this.taken = new Map();
    this.wss = new WebSocketServer({ noServer: true, maxPayload: 32 * 1024 * 1024 });
  }

  // Handles an HTTP upgrade on the worker's server.
  async upgrade(req, socket, head) {
    const url = new URL(req.url, 'http://worker.invalid');
    const note = (status) => {
      if (this.ctx.options.log) process.stderr.write(`worker GET ${redactedPath(req.url)} ${status}\n`);
    };
    const refuse = (status, text) => {
      note(status);
      socket.write(`HTTP/1.1 ${status} ${text}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      socket.destroy();
    };
    const { controls } = this.ctx;
    controls.record({ target: 'worker', method: 'GET', path: req.url, headers: { ...req.headers }, body: '', upgrade: true });
    const delay = controls.delay('worker', 'GET', url.pathname);
    if (delay) await sleep(delay.ms);
    const fault = controls.fault('worker', 'GET', url.pathname);
    if (fault) return refuse(fault.status || 503, 'Service Unavailable');
    if (url.pathname !== '/ws/v2') return refuse(404, 'Not Found');
    const claims = this.ctx.tokens.worker.verify(url.searchParams.get('token'));
    if (!claims || !membership(this.ctx.state, claims.orgId, claims.uid)) return refuse(401, 'Unauthorized');
    note(101);
    this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, claims));
    return undefined;
  }

  accept(ws, claims) {
    const client = { ws, uid: claims.uid, orgId: claims.orgId, role: null, id: newId('sock') };
    this.clients.add(client);
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      let frame;
      try { frame = JSON.parse(data.toString('utf8')); } catch { return; }
      if (!frame || typeof frame !== 'object' || typeof frame.type !== 'string') return;
      this.ctx.controls.recordFrame({ uid: client.uid, orgId: client.orgId, frame });
      // A silenced channel takes frames and answers nothing (all of them, or the chat messages).
      if (client.silent === 'all' || (client.silent === 'chat' && frame.type === 'chat')) return;
      this.handle(client, frame).catch((e) => {
        process.stderr.write(`worker: frame ${frame.type} failed: ${e.stack || e}\n`);
      });
    });
    ws.on('close', () => this.clients.delete(client));
    ws.on('error', () => this.clients.delete(client));
  }

  send(client, frame) {
    if (client.silent === 'all') return;
    if (client.ws.readyState === client.ws.OPEN) client.ws.send(JSON.stringify(frame));
  }

  // Makes the open channels stop answering: `chat` (messages are taken and never answered) or
  // `all` (nothing is answered or sent, the socket stays open: a connection gone silent); null
  // lets every channel answer again. Channels opened later answer. Answers the count.
  silence(mode) {
    for (const c of this.clients) c.silent = mode;
    return this.clients.size;
  }

  // Sends a frame to the open channels that match {orgId, uids}; answers the count.
  push(filter, frame) {
    let n = 0;
    for (const c of this.clients) {
      if (filter.orgId && c.orgId !== filter.orgId) continue;
      if (filter.uids && !filter.uids.includes(c.uid)) continue;
      this.send(c, frame);
      n += 1;
    }
    return n;
  }

  drop(code = 1012) {
    const n = this.clients.size;
    for (const c of this.clients) {
      if (code === 'terminate') c.ws.terminate();
      else c.ws.close(code, 'dropped by the demo service');
    }
    return n;
  }

  close() {
    for (const c of this.clients) c.ws.terminate();
    this.clients.clear();
    this.wss.close();
  }

  ws(orgId) { return this.ctx.state.workspaces.get(orgId); }

  convos(client) {
    const byWs = this.ctx.state.convos[client.orgId] || (this.ctx.state.convos[client.orgId] = {});
    return byWs[client.uid] || (byWs[client.uid] = []);
  }

  sendList(client) {
    const list = [...this.convos(client)].sort((a, b) => b.updatedAt - a.updatedAt);
    this.send(client, { type: 'convo_list', conversations: list.map((c) => ({ id: c.id, title: c.title })) });
  }

  status(orgId) {
    const devices = this.ws(orgId).launcher.devices;
    const online = devices.find((d) => d.online);
    return { desktopOnline: Boolean(online), launcherVersion: online ? online.launcherVersion : null };
  }

  pendingFrame(orgId) {
    return { type: 'approval_pending', items: this.ws(orgId).approvals.map((a) => ({ ...a })) };
  }

  async handle(client, f) {
    const ws = this.ws(client.orgId);
    switch (f.type) {
      case 'ping':
        this.send(client, { type: 'pong' });
        break;
      case 'register':
        client.role = typeof f.role === 'string' ? f.role : null;
        this.send(client, { type: 'hello', uid: client.uid, orgId: client.orgId, status: this.status(client.orgId) });
        if (ws.approvals.length) this.send(client, this.pendingFrame(client.orgId));
        break;
      case 'convo_list':
        this.sendList(client);
        break;
      case 'convo_history': {
        const c = this.convos(client).find((x) => x.id === f.conversationId);
        this.send(client, {
          type: 'convo_history',
          conversationId: typeof f.conversationId === 'string' ? f.conversationId : '',
          messages: c ? c.messages.map((m) => ({ ...m })) : [],
        });
        break;
      }
      case 'convo_rename': {
        const c = this.convos(client).find((x) => x.id === f.conversationId);
        const title = typeof f.title === 'string' ? f.title.trim() : '';
        if (c && title) c.title = [...title].slice(0, 120).join('');
        this.sendList(client);
        break;
      }
      case 'convo_delete': {
        const list = this.convos(client);
        const i = list.findIndex((x) => x.id === f.conversationId);
        if (i >= 0) list.splice(i, 1);
        this.sendList(client);
        break;
      }
      case 'chat':
        await this.chat(client, f);
        break;
      case 'approval_decision': {
        if (typeof f.id !== 'string' || typeof f.approve !== 'boolean') break;
        if (f.orgId !== undefined && f.orgId !== client.orgId) break;
        const i = ws.approvals.findIndex((a) => a.id === f.id);
        if (i < 0) break;
        const [a] = ws.approvals.splice(i, 1);
        (ws.approvalDecisions || (ws.approvalDecisions = [])).push({ ...a, approve: f.approve, by: client.uid, at: new Date().toISOString() });
        this.push({ orgId: client.orgId }, this.pendingFrame(client.orgId));
        break;
      }
      case 'set_autonomous':
      case 'set_auto_approve': {
        if (typeof f.value !== 'boolean' || (f.orgId !== undefined && f.orgId !== client.orgId)) break;
        ws.settings[f.type === 'set_autonomous' ? 'autonomous' : 'autoApprove'] = f.value;
        this.push({ orgId: client.orgId }, { type: 'org_settings', ...ws.settings });
        break;
      }
      case 'launcher_update': {
        const d = ws.launcher.devices.find((x) => x.online);
        if (!d) { this.push({ orgId: client.orgId }, { type: 'desktop_status', online: false }); break; }
        await sleep(this.ctx.options.launcherUpdateMs);
        const parts = String(d.launcherVersion || '1.0.0').split('.').map((x) => Number(x) || 0);
        parts[parts.length - 1] += 1;
        d.launcherVersion = parts.join('.');
        d.lastSeenAt = Date.now();
        this.push({ orgId: client.orgId }, { type: 'desktop_status', online: true, launcherVersion: d.launcherVersion });
        break;
      }
      default:
        // Other frames (for example `resync`) need no answer.
        break;
    }
  }

  async chat(client, f) {
    const ws = this.ws(client.orgId);
    const text = typeof f.text === 'string' ? f.text.trim() : '';
    const convId = typeof f.conversationId === 'string' ? f.conversationId : '';
    // Every answer names the message it answers.
    const replyTo = typeof f.id === 'string' && f.id ? f.id : undefined;
    const fail = (message) => this.send(client, { type: 'error', message, conversationId: convId, uid: client.uid, replyTo });
    const key = replyTo ? `${client.uid}:${replyTo}` : '';
    const taken = key ? this.taken.get(key) : undefined;
    if (taken) {
      // Sent again: its answer (or, while it runs, a step) goes to this channel; nothing runs twice.
      const base = { conversationId: taken.conversationId, uid: client.uid, replyTo };
      if (taken.reply === null) this.send(client, { type: 'agent_step', ...base, text: '요청을 처리하는 중' });
      else if (taken.reply === '') this.send(client, { type: 'task_result', ...base });
      else this.send(client, { type: 'chat', ...base, text: taken.reply });
      return undefined;
    }
    if (!text) return fail('empty_message');
    if (typeof f.orgId === 'string' && f.orgId !== '' && f.orgId !== client.orgId) return fail('workspace_mismatch');
    if (f.deptId === '__onboarding__') return this.onboarding(client, f, text, convId);

    const deptId = typeof f.deptId === 'string' ? f.deptId : '';
    const dept = deptId ? ws.departments.find((d) => d.id === deptId) : null;
    if (deptId && !dept) return fail('department_not_found');

    const attachments = (Array.isArray(f.attachments) ? f.attachments : []).filter((a) => a && typeof a.key === 'string').map((a) => {
      const file = this.ctx.state.files.get(a.key);
      return { name: typeof a.name === 'string' ? a.name : a.key, found: Boolean(file && file.orgId === client.orgId) };
    });
    const images = Array.isArray(f.images) ? f.images.filter((i) => i && typeof i.data === 'string' && i.data.startsWith('data:image/')) : [];
    const all = [...attachments, ...images.map((_, n) => ({ name: `image-${n + 1}`, found: true }))];

    let conv;
    if (convId) {
      conv = this.convos(client).find((c) => c.id === convId);
      if (!conv) return fail('conversation_not_found');
    } else {
      conv = { id: newId('c'), title: [...text].slice(0, 30).join(''), messages: [], updatedAt: Date.now() };
      this.convos(client).push(conv);
      const created = { type: 'convo_created', id: conv.id, conversationId: conv.id, title: conv.title, uid: client.uid, replyTo };
      // A test can hold the announcement back to see how late ones are treated.
      const late = this.ctx.options.createdDelayMs;
      if (late > 0) setTimeout(() => this.send(client, created), late);
      else this.send(client, created);
    }
    conv.messages.push({ role: 'user', text });
    conv.updatedAt = Date.now();
    const base = { conversationId: conv.id, uid: client.uid, replyTo };
    const record = { conversationId: conv.id, reply: null };
    if (key) this.taken.set(key, record);
    const turn = conv.messages.filter((m) => m.role === 'user').length;
    const d = this.ctx.options.streamDelayMs;
    const script = agent.chooseScript(text);

    this.send(client, { type: 'agent_step', ...base, text: '요청을 분석하는 중' });
    await sleep(d);
    // An answer that is not a reply (a failure, the quota, an approval) is not repeated.
    if (['error', 'quota', 'approval'].includes(script)) record.reply = '';
    if (script === 'error') return this.send(client, { type: 'error', message: '데모 오류: 에이전트가 요청을 처리하지 못했어요.', ...base });
    if (script === 'quota') return this.send(client, { type: 'quota_exceeded', ...base });
    if (script === 'approval') {
      const a = { id: newId('ap'), summary: `~/Desktop/${conv.id}.txt 파일을 만듭니다.`, dept: dept ? dept.name : '경영지원', createdAt: new Date().toISOString() };
      ws.approvals.push(a);
      this.send(client, { type: 'approval_request', id: a.id, summary: a.summary, dept: a.dept, ...base });
      this.push({ orgId: client.orgId }, this.pendingFrame(client.orgId));
      return undefined;
    }

    const from = dept ? dept.name : 'TESSEL';
    this.send(client, { type: 'agent_step', ...base, text: dept ? `${dept.name} 부서에 전달하는 중` : '답변을 작성하는 중' });
    await sleep(d);
    const long = script === 'listing' || script === 'oneline';
    const reply = script === 'listing' ? agent.codeListing() : script === 'oneline' ? agent.oneLine() : agent.replyText({ text, from: dept ? dept.name : null, attachments: all, turn });

    if (script === 'whole' || script === 'result') {
      conv.messages.push({ role: 'bot', text: reply, ...(dept ? { fromLabel: dept.name } : {}) });
      record.reply = reply;
      if (script === 'whole') this.send(client, { type: 'chat', ...base, text: reply });
      else this.send(client, { type: 'result', ...base, result: { text: reply } });
      return undefined;
    }

    const streams = [{ streamId: newId('s'), from, parts: agent.pieces(reply, long ? 20 : 14), text: reply }];
    const perPause = long ? 10 : 1;
    if (script === 'both') {
      const other = ws.departments.find((x) => x !== dept && x.parentId !== '__detached__');
      if (other) {
        const second = agent.replyText({ text, from: other.name, attachments: all, turn });
        streams.push({ streamId: newId('s'), from: other.name, parts: agent.pieces(second), text: second });
      }
    }
    const longest = Math.max(...streams.map((s) => s.parts.length));
    for (let i = 0; i < longest; i += 1) {
      for (const s of streams) {
        if (i < s.parts.length) this.send(client, { type: 'chat_chunk', ...base, streamId: s.streamId, delta: s.parts[i], done: false, from: s.from });
      }
      if ((i + 1) % perPause === 0) await sleep(d);
    }
    for (const s of streams) {
      this.send(client, { type: 'chat_chunk', ...base, streamId: s.streamId, delta: '', done: true, from: s.from });
      conv.messages.push({ role: 'bot', text: s.text, ...(s.from !== 'TESSEL' ? { fromLabel: s.from } : {}) });
    }
    record.reply = streams.map((s) => s.text).join('\n\n');
    conv.updatedAt = Date.now();
    return undefined;
  }

  // The organisation-design assistant (second socket, department
  // `__onboarding__`): a streamed answer, then a structure or an edit
  // proposal. Only managers may use it.
  async onboarding(client, f, text, convId) {
    const ws = this.ws(client.orgId);
    const m = ws.members.get(client.uid);
    if (!isManager(m)) return this.send(client, { type: 'error', message: 'forbidden', conversationId: convId });
    const d = this.ctx.options.streamDelayMs;
    const base = { conversationId: convId };
    this.send(client, { type: 'agent_step', ...base, text: '회사 정보를 분석하는 중' });
    await sleep(d);
    const streamId = newId('s');
    for (const p of agent.pieces(agent.onboardingReply(text))) {
      this.send(client, { type: 'chat_chunk', ...base, streamId, delta: p, done: false });
      await sleep(d);
    }
    this.send(client, { type: 'chat_chunk', ...base, streamId, delta: '', done: true });
    if (agent.wantsEdits(text)) this.send(client, { type: 'onboarding_edit_proposal', ...base, ...agent.editProposal(ws.departments) });
    else this.send(client, { type: 'onboarding_proposal', ...base, proposal: agent.structureProposal() });
    return undefined;
  }
}

// The worker's HTTP endpoints.
export function workerRouter(ctx) {
  const router = new Router();
  const claimsOf = (req, orgId) => {
    const claims = ctx.tokens.worker.verify(bearer(req));
    if (!claims || !membership(ctx.state, claims.orgId, claims.uid)) throw new HttpError(401, 'unauthorized');
    if (orgId !== undefined && orgId !== claims.orgId) throw new HttpError(403, 'workspace_mismatch');
    return claims;
  };

  router.add('POST', '/upload', async ({ req, url }) => {
    const q = url.searchParams;
    const claims = claimsOf(req, q.get('orgId') ?? '');
    const name = (q.get('name') || '').trim();
    if (!name) return [400, { error: 'name_required' }];
    const bytes = await readBody(req, MAX_UPLOAD);
    req.rawBody = bytes;
    if (!bytes.length) return [400, { error: 'empty_file' }];
    const mediaType = q.get('type') || req.headers['content-type'] || 'application/octet-stream';
    const key = `f_${crypto.randomBytes(12).toString('hex')}`;
    ctx.state.files.set(key, { orgId: claims.orgId, uid: claims.uid, name, mediaType, bytes, uploadedAt: new Date().toISOString() });
    return { key, name, mediaType, size: bytes.length };
  });

  router.add('GET', '/file', ({ req, res, url }) => {
    const q = url.searchParams;
    claimsOf(req, q.get('orgId') ?? '');
    const file = ctx.state.files.get(q.get('key'));
    if (!file || file.orgId !== q.get('orgId')) return [404, { error: 'file_not_found' }];
    return sendBytes(req, res, file.bytes, file.mediaType, {
      'Content-Disposition': `inline; filename*=UTF-8''${encodeURIComponent(file.name)}`,
      'Cache-Control': 'private, max-age=60',
    });
  });

  router.add('POST', '/dept-members/subtree-read', async ({ req }) => {
    const body = await readJsonObject(req);
    const claims = claimsOf(req, typeof body.orgId === 'string' ? body.orgId : '');
    const { ws, member } = membership(ctx.state, claims.orgId, claims.uid);
    if (!isManager(member)) return [403, { error: 'forbidden' }];
    if (typeof body.enabled !== 'boolean') return [400, { error: 'enabled_required' }];
    const dept = ws.departments.find((x) => x.id === body.deptId);
    if (!dept) return [404, { error: 'department_not_found' }];
    const m = dept.members.find((x) => memberUserId(x) === body.userId);
    if (!m) return [404, { error: 'member_not_found' }];
    if ('subtree_read' in m) m.subtree_read = body.enabled ? 1 : 0;
    else m.subtreeRead = body.enabled;
    return { ok: true, deptId: dept.id, userId: body.userId, enabled: body.enabled };
  });

  return router;
}
