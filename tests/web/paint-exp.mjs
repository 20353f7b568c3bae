import { chromium } from 'playwright-core';
const b = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const p = await b.newPage();
await p.setContent('<div id=s style="height:600px;overflow:auto;width:700px"><p id=p></p></div>');
for (let rep = 0; rep < 2; rep++) {
const r = await p.evaluate(async () => {
  const out = {};
  const word = '한국어 문장 **dolor** sit amet ';
  for (const mode of ['one', 'cap-append', 'replace-1k', 'replace-4k']) {
    const para = document.getElementById('p');
    para.replaceChildren();
    let node = para.appendChild(document.createTextNode(''));
    let cur = '';
    let tApp = 0, tLay = 0;
    const cap = mode === 'replace-4k' ? 4096 : 1024;
    for (let i = 0; i < 600; i++) {
      const t0 = performance.now();
      const add = word.repeat(4);
      if (mode === 'one') node.appendData(add);
      else if (mode === 'cap-append') { if (node.length > cap) node = para.appendChild(document.createTextNode(add)); else node.appendData(add); }
      else {
        cur += add;
        const n = document.createTextNode(cur);
        para.replaceChild(n, node); node = n;
        if (cur.length > cap) { cur = ''; node = para.appendChild(document.createTextNode('')); }
      }
      const t1 = performance.now();
      const sc = document.getElementById('s'); sc.scrollTop = sc.scrollHeight;
      if (i >= 500) { tLay += performance.now() - t1; tApp += t1 - t0; }
    }
    out[mode] = `${tApp.toFixed(0)}+${tLay.toFixed(0)} len ${para.textContent.length}`;
  }
  return out;
});
console.log(r);
}
await b.close();
