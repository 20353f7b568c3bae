// A workspace with long histories, for trying and measuring long conversations: the member
// long@tessel.test (password long1234) has, in the workspace "긴 기록 데모", one agent
// conversation and one direct thread of LONG_HISTORY_MESSAGES messages each. It is a workspace
// of its own so that the other demo accounts and what the tests count stay as they are.

export const LONG_HISTORY_MESSAGES = 5000;
export const LONG_USER = { id: 'u_long', email: 'long@tessel.test', name: '한기록', password: 'long1234', color: '#30A46C' };
export const LONG_WORKSPACE_ID = 'ws_long';
export const LONG_CONVERSATION_ID = 'c_long';
export const LONG_THREAD_ID = 't_long';

const MIN = 60 * 1000;

// Bot answers of the shapes the agents write, picked in turn.
function botText(i) {
  switch (i % 5) {
    case 0:
      return `### ${i}번째 보고\n\n이번 주 처리 건수는 **${i % 97}건**이고, 자세한 내용은 \`report_${i}\`에 있습니다.`;
    case 1:
      return `- 확인한 항목 ${i}\n- 남은 항목 ${i % 13}\n- 담당: **영업팀**`;
    case 2:
      return `| 항목 | 값 |\n|---|---:|\n| 요청 | ${i} |\n| 완료 | ${i - 1} |`;
    case 3:
      return '```sql\nSELECT region, SUM(amount)\n  FROM sales\n WHERE id = ' + i + '\n GROUP BY region;\n```';
    default:
      return `요청 ${i}을 확인했어요. 내일 오전까지 정리해서 공유할게요.\n필요하면 @경영지원 에 함께 물어볼게요.`;
  }
}

/** The long agent conversation: user and bot messages in turn. */
export function longConversation(now) {
  const messages = [];
  for (let i = 0; i < LONG_HISTORY_MESSAGES; i++) {
    messages.push(i % 2 === 0 ? { role: 'user', text: `질문 ${i}: 지난 요청의 진행 상황을 알려 줘` } : { role: 'bot', text: botText(i), ...(i % 10 === 1 ? { fromLabel: '영업팀' } : {}) });
  }
  return { id: LONG_CONVERSATION_ID, title: '긴 대화 (5,000개 메시지)', messages, updatedAt: now - MIN };
}

/** The workspace, in the shape of the demo's others. */
export function longWorkspace() {
  return {
    id: LONG_WORKSPACE_ID,
    name: '긴 기록 데모',
    style: 'plain',
    plan: 'team',
    planStatus: 'active',
    agentStatus: 'ready',
    locale: 'ko-KR',
    members: new Map([
      [LONG_USER.id, { role: 'owner', deptIds: [], department: null }],
      ['u_jun', { role: 'member', deptIds: [], department: null }],
    ]),
    settings: { autonomous: true, autoApprove: false },
    departments: [],
    positions: {},
    connections: [],
    grants: [],
    launcher: { devices: [] },
    events: [],
    approvals: [],
    activationRequests: [],
  };
}

/** The long direct thread with 최준, every message a minute apart, the newest a minute ago. */
export function longThread(now, dmMessage) {
  const thread = { id: LONG_THREAD_ID, workspaceId: LONG_WORKSPACE_ID, kind: 'direct', memberUids: [LONG_USER.id, 'u_jun'], title: null, avatar: null };
  const messages = [];
  for (let i = 0; i < LONG_HISTORY_MESSAGES; i++) {
    const at = new Date(now - (LONG_HISTORY_MESSAGES - i) * MIN).toISOString();
    const mine = i % 3 === 0;
    messages.push(dmMessage(`m_long_${i}`, LONG_THREAD_ID, mine ? LONG_USER.id : 'u_jun', at, {
      body: mine ? `확인했어요 (${i})` : `${i}번째 메시지: 오늘 회의 자료를 공유드려요. 궁금한 점은 편하게 물어봐 주세요.`,
    }));
  }
  const reads = { [LONG_USER.id]: now - 2 * MIN, u_jun: now - 3 * MIN };
  return { thread, messages, reads };
}
