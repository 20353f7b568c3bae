// Prints, as one JSON array, URL inputs and how Node's built-in WHATWG URL parser reads each:
// hand-picked inputs first, then a few thousand built from pieces with a fixed seed.
// Used by url_test.cpp to compare the native parser with a browser-grade one.

const hand = [
  'https://example.com', 'HTTPS://EXAMPLE.COM/A?B#C', 'https://example.com:443/', 'http://example.com:80',
  'https://example.com:0443', 'https://example.com:65535', 'https://example.com:65536', 'https://example.com:',
  'https://example.com:8a', 'https://:443', 'https://', 'https:', 'https:/', 'https:example.com',
  'https:\\\\example.com\\a\\b', 'https:/\\example.com', 'https://\\\\\\example.com', 'https://ex\tam\nple.com/\ta',
  '  https://example.com  ', '\u0000\u001f https://example.com \u0001', ' \u0008https://x/ \u000b',
  'https://user@example.com', 'https://user:pass@example.com', 'https://:pass@example.com', 'https://:@example.com',
  'https://@example.com', 'https://a@b@example.com', 'https://a:b:c@example.com', 'https://us er:p@ss@example.com',
  'https://user@', 'https://user:pw@:443', 'https://ü:ö@example.com',
  'https://127.0.0.1', 'https://0x7f.0.0.1', 'https://0177.0.0.1', 'https://2130706433', 'https://0x7f000001',
  'https://127.1', 'https://127.0.1', 'https://1.2.3.4.', 'https://1.2.3.4.5', 'https://4294967295',
  'https://4294967296', 'https://256.0.0.1', 'https://1.256', 'https://0x', 'https://0x.0x.0x.0x', 'https://09',
  'https://08.1', 'https://1.2.3.09', 'https://0x1g', 'https://1.2.3.x', 'https://x.1.2.3', 'https://999999999999999999999',
  'https://0xffffffff', 'https://0x100000000', 'https://00000000000000000000000000000000000012',
  'https://[::1]', 'https://[::1]:8443/x', 'https://[1:0:0:0:0:0:0:1]', 'https://[1:2:3:4:5:6:7:8]',
  'https://[1:2:3:4:5:6:7:8:9]', 'https://[::ffff:1.2.3.4]', 'https://[::ffff:1.2.3]', 'https://[::1.2.3.4]',
  'https://[0:0:1:0:0:1:0:0]', 'https://[1::]', 'https://[::]', 'https://[1:::2]', 'https://[:1]', 'https://[1:]',
  'https://[::1', 'https://[::1]x', 'https://[12345::]', 'https://[FFFF::ABCD]', 'https://[::01.2.3.4]',
  'https://[::1.2.3.256]', 'https://[1:2:3:4:5:6:1.2.3.4]', 'https://[1:2:3:4:5:6:7:1.2.3.4]', 'https://[v1.x]',
  'https://bücher.de', 'https://BÜCHER.de', 'https://xn--bcher-kva.de', 'https://XN--BCHER-KVA.DE',
  'https://faß.de', 'https://例え.テスト/パス', 'https://ｅｘａｍｐｌｅ.com', 'https://a。b', 'https://a．b',
  'https://xn--a', 'https://xn--', 'https://xn--zz-', 'https://a.xn--ls8h', 'https://ex%41mple.com',
  'https://ex%2Fample.com', 'https://%65%78ample.com', 'https://%zz.com', 'https://%E4%BE%8B.com', 'https://%FF.com',
  'https://a b.com', 'https://a%20b.com', 'https://a<b.com', 'https://a^b.com', 'https://a|b.com', 'https://a%b.com',
  'https://ex_ample.com', 'https://-a-.com', 'https://ab--c.com', 'https://a..b', 'https://.a', 'https://a.',
  'https://example.com.', 'https://.', 'https://..', 'https://a\u00adb.com', 'https://a\u200bb.com', 'https://\u00a0x.com',
  'https://example.com/a/./b/../c', 'https://example.com/%2e/%2E%2e/x', 'https://example.com/..', 'https://example.com/a/..',
  'https://example.com/a/.', 'https://example.com/.%2e', 'https://example.com/a b/ü/{}^`|<>"', 'https://example.com/%zz%',
  'https://example.com?a b\'"<>`#f g`<>', 'https://example.com#', 'https://example.com?', 'https://example.com/?#',
  'https://example.com/\u0001\u007f', 'https://example.com/?\u0001\u007f#\u0001\u007f',
  'http://example.com', 'http://example.com:443', 'http://example.com:80/', 'ws://example.com:80', 'wss://example.com:443',
  'ftp://example.com:21', 'ftp://u:p@example.com', 'ws:example.com', 'wss:\\\\x',
  'file:', 'file:/', 'file://', 'file:///', 'file://localhost/x', 'file://LOCALHOST/x', 'file://host/x',
  'file:///C:/x', 'file:///C|/x', 'file:C:/x', 'file://C:/x', 'file:/C|', 'file:///C:/../..', 'file://host/C:/x/..',
  'file:\\\\host\\share', 'file://1.2.3.4/x', 'file://[::1]/x', 'file://a b/x', 'file://u@host/x', 'file://host:80/x',
  'mailto:someone@example.com', 'mailto:a b?x#y z', 'javascript:alert(1)', 'JavaScript:alert(1)', 'data:text/html,<b>x</b>',
  'blob:https://example.com/uuid', 'about:blank', 'foo:', 'foo:/', 'foo://', 'foo:///', 'foo://host/p?q#f',
  'foo://u:p@host:99/p', 'foo://h o/', 'foo://h%20o/', 'foo://[::1]/', 'foo://[x]/', 'foo://Host.Com/', 'foo://ü/',
  'foo://h:0x/', 'foo://:80/', 'foo:/.//p', 'foo:/..//p', 'foo://h/a/../../b', 'foo:a\\b', 'foo://h\\a',
  'web+demo:/.//not-a-host/', 'a+b-c.d:x', 'A1:x', '1a:x', '-a:x', 'a', '', ' ', '//example.com', '/path',
  '?q', '#f', ':foo', 'https//example.com', 'https:://example.com', 'ht tp://example.com', 'https\t://example.com',
  'http://example.com\\@evil.com', 'https://example.com@evil.com', 'https://evil.com#@example.com',
  'https://evil.com\\.example.com', 'https://example.com%2F@evil.com', 'https://example.com%00.evil',
  'https://google.com', 'https://docs.google.com', 'https://a.b.google.com', 'https://evilgoogle.com',
  'https://google.com.evil.com', 'https://GOOGLE.COM:8443/path', 'https://user@google.com', 'https://google.com:pw@evil.com',
  'https://%30x7f.1', 'https://1.0x', 'https://0..1', 'https://0x7f.0.0.0x1.', 'https://%E3%80%82example.com',
  'https://exa%00mple.com', 'https://[::1]:0', 'https://[0::0:0]', 'https://[::ffff:7f00:1]', 'https://ＧＯＯＧＬＥ．ＣＯＭ',
  'https://google.com%E3%80%82evil.com', 'https://xn--nxasmq6b.com', 'https://a\u200db.com', 'https://\u0661.\u0662',
  'https://ß.com', 'https://Straße.de', 'https://\u00ad.com', 'https://a.b.c.d.e.f.1', 'http://1.2.3.4:65535',
  'https://[::1]:65536', 'foo://[::1]:99', 'https://example.com:/x', 'https://docs.google.com\u3002evil.com',
  'https://g\u0338oogle.com', 'https://ｇｏｏｇｌｅ.com', 'https://%67oogle.com', 'https://google%2ecom',
  'https://1.2.3.4%2e', 'https://0300.0250.0.1', 'https://0xc0.0xa8.0x0.0x1', 'https://3232235521',
  // International names whose labels IDNA2008 refuses while UTS #46 lets them through.
  'https://☃.com', 'https://ab--ü.com', 'https://-ü.com', 'https://xn--zz-',
];

// A small fixed-seed generator, so every run sees the same inputs.
let seed = 0x2545f491;
function rnd(n) {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed % n;
}
const pick = (a) => a[rnd(a.length)];

const schemes = ['https', 'HTTPS', 'hTtPs', 'http', 'ws', 'wss', 'ftp', 'file', 'mailto', 'foo', 'a+b', 'javascript', '1x', ''];
const seps = ['://', '://', '://', ':/', ':', ':\\\\', ':///', ':\\/', ':/\\', '://\t', ':/\n/'];
const creds = ['', '', '', '', 'user@', 'user:pass@', ':pass@', ':@', '@', 'u@v@', 'us er@', 'u%40@', 'ü:ö@', 'a:b:c@', 'x\\y@'];
const hosts = [
  'example.com', 'EXAMPLE.COM', 'ex%41mple.com', 'sub.sub.github.com', 'google.com', 'evilgoogle.com', '1.2.3.4',
  '0x7f.1', '0177.0.0.1', '4294967295', '4294967296', '1.2.3', '0x', '1.2.3.4.5', '09.1', '0x1g.com', '[::1]',
  '[1:0:0:0:0:0:0:1]', '[::ffff:1.2.3.4]', '[1::2:0:0:3]', '[::1', 'bücher.de', 'xn--bcher-kva.de', 'faß.de',
  'ÉCOLE.fr', 'ｅｘａｍｐｌｅ.com', 'a。b', '例え.テスト', 'пример.рф', 'a..b', 'example.com.', '', 'a b', 'a%20b',
  'a<b', 'ex_ample', 'xn--a', 'XN--BCHER-KVA.de', 'ex%2Eample.com', 'a%', '%41.com', 'ab--cd', '-x-', 'x.0x10',
  '1.1.1.1.', 'ü.1', '127.0.0.1', '[::]', '[0:0:0:0:1:0:0:0]', 'h^', 'h|x', 'ex\\am', 'e\u00adx.com',
];
const ports = ['', '', '', '', ':', ':443', ':80', ':0', ':65535', ':65536', ':0443', ':abc', ':8080', ':21', ':1\u0000'];
const paths = ['', '', '/', '/a/b', '/./a/../b', '/%2e%2E/x', '/a b', '\\a\\b', '/ü', '/{}^`|', '/..', '/a/.', '/C|/x',
  '/%zz', '//x', '/a/..//b', '/.%2e/./', '/"<>', '/\u007f\u0001', '/a?b/c'];
const queries = ['', '', '', '?', '?a=b', '?a b\'"<>`', '?ü', '?#', '?%41%zz', '?{}|'];
const frags = ['', '', '', '#', '#a b', '#`<>"', '#ü', '#{}', '#%zz#x'];
const noise = [' ', '\t', '\n', '\r', '\u0000', '\u001f', '\u000b', ' \t'];

function insertNoise(s) {
  const at = rnd(s.length + 1);
  return s.slice(0, at) + pick(['\t', '\n', '\r']) + s.slice(at);
}

const generated = [];
for (let i = 0; i < 2600; i++) {
  let s = pick(schemes) + pick(seps) + pick(creds) + pick(hosts) + pick(ports) + pick(paths) + pick(queries) + pick(frags);
  const r = rnd(10);
  if (r === 0) s = pick(noise) + s + pick(noise);
  else if (r === 1) s = insertNoise(s);
  generated.push(s);
}
const soup = 'aA0:/\\@?#[]%.x-_~ü\u00df\t \'"<>`^|{}1';
for (let i = 0; i < 600; i++) {
  let s = pick(['https:', 'http:', 'foo:', 'file:', 'https://', 'foo://']);
  const len = 1 + rnd(14);
  for (let k = 0; k < len; k++) s += soup[rnd(soup.length)];
  generated.push(s);
}

const out = [];
for (const input of [...hand, ...generated]) {
  try {
    const u = new URL(input);
    out.push({ input, ok: true, href: u.href, protocol: u.protocol, username: u.username, password: u.password,
      hostname: u.hostname, port: u.port });
  } catch {
    out.push({ input, ok: false });
  }
}
process.stdout.write(JSON.stringify(out));
