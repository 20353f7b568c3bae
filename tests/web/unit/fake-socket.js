// A WebSocket stand-in the tests drive: open, deliver, drop.
export class FakeSocket {
  /** @type {FakeSocket[]} */
  static all = [];
  constructor(url) {
    this.url = url;
    this.readyState = 0;
    this.sent = [];
    this.onopen = this.onmessage = this.onerror = this.onclose = null;
    FakeSocket.all.push(this);
  }
  send(text) {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(text);
  }
  close() {
    if (this.readyState === 3) return;
    this.readyState = 3;
    this.onclose?.({ code: 1005 });
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  deliver(data) {
    this.onmessage?.({ data: typeof data === 'string' ? data : JSON.stringify(data) });
  }
  drop() {
    this.readyState = 3;
    this.onclose?.({ code: 1012 });
  }
  get frames() {
    return this.sent.map((s) => JSON.parse(s));
  }
  static last() {
    return FakeSocket.all[FakeSocket.all.length - 1];
  }
}
globalThis.WebSocket = FakeSocket;
