// The agent chat's outgoing messages until the worker shows it has them. A message is drawn at
// once as pending; it goes out when the channel is open (in the order typed, once) and counts as
// received at the first frame of its answer; one the channel refused, or that nothing answered
// in time, is marked not sent and keeps its text and id, so that sending it again lets a worker
// that did receive it tell. This module holds the rules; the chat view draws and sends.

import { namesAnotherUser } from './chat-logic.js';

/** How long a sent message may go without any frame of its answer before it counts as not sent. */
export const ACK_MS = 15000;

/** Frames that answer a `chat`: the first one for a message shows that the worker has it. */
const ANSWERS = new Set(['agent_step', 'chat_chunk', 'chat', 'result', 'task_result', 'error', 'quota_exceeded', 'convo_created', 'approval_request']);

/**
 * @typedef {'queued'|'sending'|'failed'} OutState `queued`: waits for the channel (or for its
 *   conversation to be created); `sending`: on the wire, no answer yet; `failed`: not sent.
 * @typedef {{id: string, text: string, conversationId: string, frame: any, state: OutState,
 *   sent: boolean}} Outgoing `sent`: went out at least once, so a late answer may still name it
 */

/** @param {unknown} v */
const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');

/**
 * The message a frame shows was received, or null. A frame that names the message (`replyTo`)
 * settles it exactly; otherwise the first answer in a conversation is taken for its oldest
 * message on the wire (the worker answers in order). `knownStream`: a chunk of a stream already
 * under way answers an earlier message.
 * @param {Outgoing[]} items in the order typed @param {any} f @param {string|null} uid
 * @param {boolean} [knownStream]
 * @returns {Outgoing|null}
 */
export function answeredBy(items, f, uid, knownStream = false) {
  if (!f || !ANSWERS.has(f.type) || namesAnotherUser(f, uid)) return null;
  const out = items.filter((i) => i.sent);
  const named = trimmed(f.replyTo);
  if (named) return out.find((i) => i.id === named) ?? null;
  if (f.type === 'chat_chunk' && (knownStream || f.done === true)) return null;
  if (f.type === 'convo_created') {
    // A report the service made on its own answers no message.
    return trimmed(f.id).startsWith('nc_') ? null : out.find((i) => i.conversationId === '') ?? null;
  }
  const conv = trimmed(f.conversationId);
  if (!conv) return out.find((i) => i.state === 'sending') ?? null;
  return out.find((i) => i.conversationId === conv) ?? null;
}

/**
 * The queued messages that may go out now, in order: a message for a conversation still to be
 * created waits while an earlier one for it is queued or on the wire (the answer names the
 * conversation).
 * @param {Outgoing[]} items
 * @returns {Outgoing[]}
 */
export function dueNow(items) {
  const due = [];
  let creating = false;
  for (const i of items) {
    if (i.conversationId === '') {
      // One not sent creates nothing: the next may try.
      if (i.state === 'queued' && !creating) due.push(i);
      if (i.state !== 'failed') creating = true;
    } else if (i.state === 'queued') {
      due.push(i);
    }
  }
  return due;
}
