// The text table: every text the page shows, one JSON file per language under web/texts/
// (keyed by text key, the format translation tools read). Placeholders in braces are the same
// in every language of a key; texts are plain text and callers escape them when building markup.
// TEXTS keeps one row per key with the nine languages in the order of LANGS
// (ko, en, ja, zh-tw, zh-cn, vi, th, id, ms); a language that lacks a key has no entry there.

import ko from '../texts/ko.json' with { type: 'json' };
import en from '../texts/en.json' with { type: 'json' };
import ja from '../texts/ja.json' with { type: 'json' };
import zhTw from '../texts/zh-tw.json' with { type: 'json' };
import zhCn from '../texts/zh-cn.json' with { type: 'json' };
import vi from '../texts/vi.json' with { type: 'json' };
import th from '../texts/th.json' with { type: 'json' };
import id from '../texts/id.json' with { type: 'json' };
import ms from '../texts/ms.json' with { type: 'json' };

/** The per-language files in the order of LANGS. */
export const TEXT_FILES = Object.freeze([ko, en, ja, zhTw, zhCn, vi, th, id, ms]);

/** @type {Readonly<Record<string, readonly (string|undefined)[]>>} */
export const TEXTS = Object.freeze(
  Object.fromEntries(
    Object.keys(ko).map((key) => [key, Object.freeze(TEXT_FILES.map((file) => file[key]))]),
  ),
);
