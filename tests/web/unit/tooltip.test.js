// The page's own tooltips and avatar letters: a title is taken over while the pointer rests on
// its element (the web view never gets to draw its own), shown after a delay in the page, and
// given back when the pointer leaves; no tip outlives its element. Avatar letters are ones the
// bundled fonts can draw.
import './env.js';
import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installTooltips, tooltipState, hideTooltip } from '../../../web/core/tooltip.js';
import { avatarInitial, parseUnicodeRange } from '../../../web/core/avatar.js';

globalThis.MutationObserver = window.MutationObserver;
// jsdom knows no hover: the test says which element the pointer is on.
/** @type {Element|null} */
let hovered = null;
const matches = window.Element.prototype.matches;
window.Element.prototype.matches = function (sel) {
  if (sel === ':hover') return !!hovered && (this === hovered || this.contains(hovered));
  return matches.call(this, sel);
};

const over = (el) => {
  hovered = el;
  el.dispatchEvent(new window.MouseEvent('mouseover', { bubbles: true }));
};
const out = (el, to = document.body) => {
  hovered = to;
  el.dispatchEvent(new window.MouseEvent('mouseout', { bubbles: true, relatedTarget: to }));
};
const tip = () => document.getElementById('pagetip');

installTooltips();

describe('page tooltips', () => {
  /** @type {HTMLElement} */
  let btn;
  beforeEach(() => {
    mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: 1_000_000 });
    document.body.innerHTML = '<div id="app"><button id="b" title="Back to chat" aria-label="Chart"><span>icon</span></button><button id="c" title="Other">c</button></div>';
    btn = /** @type {HTMLElement} */ (document.getElementById('b'));
  });
  afterEach(() => {
    hideTooltip();
    hovered = null;
    mock.timers.reset();
  });

  test('the title is set aside at once, shown by the page after a rest, and given back on leaving', () => {
    over(btn.querySelector('span'));
    assert.equal(btn.getAttribute('title'), null, 'nothing left for the web view to show');
    assert.equal(tooltipState().shown, false);
    mock.timers.tick(460);
    assert.deepEqual({ shown: tooltipState().shown, text: tip().textContent, hidden: tip().hidden }, { shown: true, text: 'Back to chat', hidden: false });
    assert.equal(tip().getAttribute('role'), 'tooltip');
    assert.equal(btn.getAttribute('aria-describedby'), 'pagetip');
    out(btn);
    assert.equal(btn.getAttribute('title'), 'Back to chat');
    assert.equal(btn.getAttribute('aria-describedby'), null);
    assert.equal(tip().hidden, true);
  });

  test("a frame's title is its name, not a tip: the pointer over it leaves it in place", () => {
    document.body.insertAdjacentHTML('beforeend', '<iframe id="f" title="Apps"></iframe>');
    const frame = /** @type {HTMLElement} */ (document.getElementById('f'));
    over(frame);
    mock.timers.tick(460);
    assert.equal(frame.getAttribute('title'), 'Apps');
    assert.equal(tooltipState().shown, false);
  });

  test('a press hides the tip; the title stays aside until the pointer leaves', () => {
    over(btn);
    mock.timers.tick(460);
    btn.dispatchEvent(new window.Event('pointerdown', { bubbles: true }));
    assert.equal(tip().hidden, true);
    mock.timers.tick(2000);
    assert.equal(tip().hidden, true, 'not shown again while the pointer stays');
    assert.equal(btn.getAttribute('title'), null);
    out(btn);
    assert.equal(btn.getAttribute('title'), 'Back to chat');
  });

  test('a tip never outlives its element, and a changed title is taken over too', () => {
    over(btn);
    mock.timers.tick(460);
    btn.setAttribute('title', 'Tap again to delete');
    return Promise.resolve().then(() => {
      assert.equal(tip().textContent, 'Tap again to delete');
      assert.equal(btn.getAttribute('title'), null);
      btn.remove();
      mock.timers.tick(310);
      assert.equal(tip().hidden, true);
      assert.equal(tooltipState().shown, false);
    });
  });

  test('moving on to a neighbour within a moment shows its tip at once', () => {
    over(btn);
    mock.timers.tick(460);
    const other = /** @type {HTMLElement} */ (document.getElementById('c'));
    out(btn, other);
    over(other);
    mock.timers.tick(1);
    assert.equal(tip().textContent, 'Other');
    assert.equal(other.getAttribute('aria-describedby'), 'pagetip', 'no name of its own: the tip describes it');
  });
});

describe('avatar letters', () => {
  const latinHangul = (cp) => cp < 0x80 || (cp >= 0xac00 && cp <= 0xd7a3);
  const cases = [
    ['mina', 'M'],
    ['  ', '?'],
    [null, '?'],
    ['김데모', '김'],
    ['\u1100\u1161\u11a8민', '각', 'decomposed Hangul is composed first'],
    ['👩‍💻 Jun', '?', 'an emoji no bundled font has'],
    ['Ấn', 'A', 'a letter the fonts lack gives way to its base letter'],
    ['Đức', '?', 'no base letter to fall back on'],
  ];
  for (const [name, want, why] of cases) {
    test(`${JSON.stringify(name)} → ${want}${why ? ` (${why})` : ''}`, () => {
      assert.equal(avatarInitial(name, latinHangul), want);
    });
  }

  test('the font list decides: ranges of the page\'s faces', () => {
    assert.deepEqual(parseUnicodeRange('U+0000-00FF, U+0131,U+4E??, bogus'), [[0, 0xff], [0x131, 0x131], [0x4e00, 0x4eff]]);
    // Without a font list (Node) the static ranges hold: Latin-1 and Hangul.
    assert.equal(avatarInitial('élise'), 'É');
    assert.equal(avatarInitial('ᄒ'), '?', 'a lone conjoining jamo is not drawn');
  });
});
