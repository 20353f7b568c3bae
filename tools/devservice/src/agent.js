// The scripted demo agent: what the worker answers to a chat message.
//
// Replies are Markdown (heading, bold, lists, a table, code) streamed in
// small pieces. A message addressed to a department is answered by that
// department (`from`). A few words in the text choose other answer forms,
// so that a demo or a test can show them on purpose:
//
//   "/both" or "두 부서"  two departments answer in two interleaved streams
//   "/whole"              one whole `chat` frame instead of a stream
//   "/result"             a `result` frame
//   "/error"              an `error` frame
//   "/quota"              `quota_exceeded`
//   "/approval"           the agent asks for an approval (`approval_request`)
//   "/listing"            a 100 KB code listing in one fence, streamed fast in 20-character
//                         pieces (ten per pause): the load of a long generated file
//   "/oneline"            the same load as one 100 KB line of prose with bold and code and
//                         no line break at all (a long answer paragraph)

const HANGUL = /[\uac00-\ud7a3]/;

export function chooseScript(text) {
  for (const [word, script] of [['/listing', 'listing'], ['/oneline', 'oneline'], ['/whole', 'whole'], ['/result', 'result'], ['/error', 'error'], ['/quota', 'quota'], ['/approval', 'approval']]) {
    if (text.includes(word)) return script;
  }
  if (text.includes('/both') || text.includes('두 부서')) return 'both';
  return 'stream';
}

function snippet(text, n = 40) {
  const chars = [...text.replace(/\s+/g, ' ').trim()];
  return chars.length > n ? `${chars.slice(0, n).join('')}…` : chars.join('');
}

export function replyText({ text, from, attachments = [], turn = 1 }) {
  const ko = HANGUL.test(text) || !/[A-Za-z]/.test(text);
  const who = from || 'TESSEL';
  const s = snippet(text).replace(/\|/g, '/');
  const files = attachments.length
    ? attachments.map((a) => `- ${a.name} (${a.found ? (ko ? '확인함' : 'received') : (ko ? '찾을 수 없음' : 'not found')})`).join('\n')
    : null;
  if (ko) {
    return [
      `## ${who} 답변`,
      '',
      `**${who}** 에이전트가 요청을 확인했어요: "${s}"`,
      '',
      '1. 요청 내용을 정리했어요',
      '2. 관련 자료를 찾아봤어요',
      '3. 다음 단계를 제안해요',
      '',
      `- 담당: **${who}**`,
      '- 예상 소요: `약 10분`',
      ...(files ? ['', '첨부 파일:', files] : []),
      '',
      '| 항목 | 값 |',
      '|---|---|',
      `| 대화 | ${turn}번째 메시지 |`,
      `| 첨부 | ${attachments.length}개 |`,
      '',
      '```text',
      `요약: ${s}`,
      '```',
      '',
      '> 데모 응답입니다. 실제 서비스에서는 에이전트가 작업을 수행합니다.',
    ].join('\n');
  }
  return [
    `## Answer from ${who}`,
    '',
    `The **${who}** agent read your request: "${s}"`,
    '',
    '1. Summarised the request',
    '2. Looked for related material',
    '3. Suggested next steps',
    '',
    `- Owner: **${who}**`,
    '- Estimate: `about 10 minutes`',
    ...(files ? ['', 'Attachments:', files] : []),
    '',
    '| Item | Value |',
    '|---|---|',
    `| Conversation | message ${turn} |`,
    `| Attachments | ${attachments.length} |`,
    '',
    '```text',
    `summary: ${s}`,
    '```',
    '',
    '> This is a demo answer; the real service would carry out the work.',
  ].join('\n');
}

// Splits a reply into stream pieces of a few characters (never inside a
// surrogate pair).
export function pieces(text, size = 14) {
  const chars = [...text];
  const out = [];
  for (let i = 0; i < chars.length; i += size) out.push(chars.slice(i, i + size).join(''));
  return out;
}

export const LISTING_CHARS = 100000;

/** A code listing of about `chars` characters in one fence (with blank lines inside). */
export function codeListing(chars = LISTING_CHARS) {
  const lines = ['다음은 요청한 파일 전체입니다.', '', '```js'];
  let size = 0;
  for (let i = 1; size < chars; i++) {
    const block = [
      `// step ${i}: totals of region ${i % 17} < ${i * 3} && > 0`,
      `export function total${i}(rows) {`,
      `  return rows.filter((r) => r.region === ${i % 17}).reduce((sum, r) => sum + r.amount * ${i}, 0);`,
      '}',
      '',
    ];
    size += block.join('\n').length + 1;
    lines.push(...block);
  }
  lines.push('```', '', '끝까지 확인해 주세요.');
  return lines.join('\n');
}

/** About `chars` characters of prose on one line, with bold and inline code in every sentence. */
export function oneLine(chars = LISTING_CHARS) {
  let out = '';
  for (let i = 1; out.length < chars; i++) out += `Sentence ${i} says the **region ${i % 17}** total is \`${i * 3}\` & rising < ${i}. `;
  return `${out}끝까지 확인해 주세요.`;
}

export function onboardingReply(text) {
  const ko = HANGUL.test(text) || !/[A-Za-z]/.test(text);
  return ko
    ? '회사 설명 고마워요. **업종**과 규모를 바탕으로 부서 구조를 제안할게요.\n\n- 부서마다 부서장 프롬프트와 에이전트를 함께 만들어요.\n- 마음에 들면 **이대로 지정**을 눌러 주세요.'
    : 'Thanks for the description. Based on your **industry** and size I will propose a department structure.\n\n- Each department gets a lead prompt and agents.\n- Press **Confirm** when it looks right.';
}

export function wantsEdits(text) {
  return /수정|이름|옮|삭제|edit|rename|move|delete/i.test(text);
}

export function structureProposal() {
  return {
    industry: 'IT 서비스',
    departments: [
      { tempId: 't_fin', name: '재무', parentTempId: null, leadPrompt: '너는 재무 부서장이다. 예산과 결산을 관리한다.', agents: [{ name: '결산 에이전트', prompt: '월말 결산을 준비한다.' }] },
      { tempId: 't_mkt', name: '마케팅', parentTempId: null, leadPrompt: '너는 마케팅 부서장이다.', agents: [{ name: '캠페인 기획', prompt: '캠페인 일정을 짠다.' }, { name: '카피라이터', prompt: '광고 문구를 쓴다.' }] },
      { tempId: 't_content', name: '콘텐츠팀', parentTempId: 't_mkt', leadPrompt: '블로그와 뉴스레터를 만든다.', agents: [{ name: '에디터', prompt: '글을 다듬는다.' }] },
      { tempId: 't_logi', name: '물류', parentTempId: null, leadPrompt: '출고와 재고를 관리한다.', agents: [] },
    ],
  };
}

export function editProposal(departments) {
  const edits = [];
  const top = departments.filter((d) => d.parentId === null || d.parentId === undefined);
  if (top[0]) edits.push({ op: 'rename', deptId: top[0].id, deptName: top[0].name, newName: `${top[0].name} 본부` });
  const detached = departments.find((d) => d.parentId === '__detached__');
  if (detached && top[0]) edits.push({ op: 'move', deptId: detached.id, deptName: detached.name, newParentId: top[0].id });
  return { edits };
}
