#!/usr/bin/env node
// The organisation-design chat receiving a long streamed answer, in jsdom with the page's own
// modules (the chat's socket is scripted): a conversation of 50 messages, then a 20 KB answer in
// 20-character chunks, one animation frame after every chunk (the worst case: each chunk is
// drawn). Prints the CPU time per chunk (its frame included) over the first and the last 100
// chunks; flat means the cost does not grow with the conversation or the answer.
//
// Run `npm ci` in tests/web first.
//
//   node bench/orgchat-stream.mjs [--messages 50] [--answer-kb 20] [--rounds 3]
import os from 'node:os';
import { bridge, flush } from '../tests/web/unit/env.js';
import { FakeSocket } from '../tests/web/unit/fake-socket.js';
import { frames } from '../tests/web/org/canvas-fixture.mjs';
import { startSignedIn } from '../tests/web/chat/signed-in.mjs';
import { setViewMode } from '../web/core/frame.js';
import { installChat } from '../web/chat/index.js';
import { installOrgChat, orgChatState } from '../web/chat/orgchat-view.js';

const argv = process.argv.slice(2);
const opt = (name, def) => (argv.includes(name) ? Number(argv[argv.indexOf(name) + 1]) || def : def);
const messages = opt('--messages', 50);
const answer = opt('--answer-kb', 20) * 1000;
const rounds = opt('--rounds', 3);
const CHUNK = 20;
const EDGE = 100;

installChat();
installOrgChat();
await startSignedIn();
bridge.answers = { ...bridge.answers, get_positions: { positions: {} } };
setViewMode('agent');
await flush();
const socket = FakeSocket.last();
socket.open();
const id = orgChatState().conversationId;
const chunk = (streamId, delta) => socket.deliver({ type: 'chat_chunk', conversationId: id, streamId, delta });

// The conversation so far: questions and answers with bold words.
for (let i = 0; i < messages / 2; i++) {
  const inp = /** @type {HTMLTextAreaElement} */ (document.getElementById('inp'));
  inp.value = `질문 ${i}: 부서를 어떻게 나눌까요?`;
  inp.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  chunk(`old${i}`, `답변 ${i}: **영업**과 **개발**을 나누고 `.repeat(8));
  socket.deliver({ type: 'chat_chunk', conversationId: id, streamId: `old${i}`, done: true });
}
frames.step();

let text = '';
for (let i = 1; text.length < answer; i++) text += `${i}번째 문장은 **굵은 ${i}** 부분과 평범한 설명을 담고 있어요. `;
text = text.slice(0, answer);

const cpu = () => {
  const u = process.cpuUsage();
  return (u.user + u.system) / 1000;
};
const results = [];
for (let r = 0; r < rounds; r++) {
  const per = [];
  for (let at = 0; at < text.length; at += CHUNK) {
    const t0 = cpu();
    chunk(`answer${r}`, text.slice(at, at + CHUNK));
    frames.step();
    per.push(cpu() - t0);
  }
  socket.deliver({ type: 'chat_chunk', conversationId: id, streamId: `answer${r}`, done: true });
  frames.step();
  const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
  const first = mean(per.slice(0, EDGE));
  const last = mean(per.slice(-EDGE));
  results.push({ round: r + 1, 'messages before': orgChatState().messages.length - 1, chunks: per.length, 'ms per chunk, first 100': first.toFixed(3), 'ms per chunk, last 100': last.toFixed(3), 'last / first': (last / first).toFixed(1), 'total ms': per.reduce((a, b) => a + b, 0).toFixed(0) });
}
console.log(`node ${process.version} + jsdom, ${CHUNK}-char chunks, one frame per chunk, load ${os.loadavg().map((x) => x.toFixed(1)).join(' ')}`);
console.table(results);
process.exit(0);
