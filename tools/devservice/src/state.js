// In-memory state of the demo service and its seeded demo data.

import crypto from 'node:crypto';
import { voiceNote, demoPicture } from './media.js';
import { LONG_USER, longWorkspace, longConversation, longThread } from './long-history.js';

function hashPassword(password) {
  const salt = crypto.randomBytes(16);
  return { salt, hash: crypto.scryptSync(password, salt, 32, { N: 1024 }) };
}

export function checkPassword(user, password) {
  if (!user.password || typeof password !== 'string') return false;
  const got = crypto.scryptSync(password, user.password.salt, 32, { N: 1024 });
  return crypto.timingSafeEqual(got, user.password.hash);
}

export function newId(prefix) {
  return `${prefix}_${crypto.randomBytes(6).toString('hex')}`;
}

const MIN = 60 * 1000;

// The people of the demo. Only those with a password can sign in; the others
// exist as colleagues (directory, departments, direct messages).
export const DEMO_USERS = [
  { id: 'u_demo', email: 'demo@tessel.test', name: '김데모', password: 'demo1234', color: '#0915FF' },
  { id: 'u_mina', email: 'mina@tessel.test', name: 'Mina Park', password: 'mina1234', color: '#E5484D' },
  { id: 'u_lone', email: 'lone@tessel.test', name: '워크스페이스 없는 사용자', password: 'lone1234', color: '#6E56CF' },
  { id: 'u_jun', email: 'jun@tessel.test', name: '최준', color: '#12A594' },
  { id: 'u_sora', email: 'sora@tessel.test', name: '이소라', color: '#F76B15' },
  { id: 'u_hyun', email: 'hyun@tessel.test', name: '김현우', color: '#8E4EC6' },
  LONG_USER,
];

const MARKDOWN_WELCOME = [
  '## TESSEL 데모에 오신 것을 환영합니다',
  '',
  '이 워크스페이스에는 **데모 데이터**가 들어 있어요.',
  '',
  '- 부서 구조도와 에이전트',
  '- 커넥터와 데이터 배치',
  '- 메시지와 음성 메모',
  '',
  '| 항목 | 상태 |',
  '|---|---|',
  '| 런처 | 온라인 |',
  '| 커넥터 | 1개 활성 |',
  '',
  '`@영업팀`처럼 부서를 지정해 물어볼 수 있어요.',
].join('\n');

function department(id, name, parentId, agentPrompt, agents, members) {
  return { id, name, parentId, agentPrompt, agents, members };
}

function seedAcme(now) {
  return {
    id: 'ws_acme',
    name: '테셀랩의 회사',
    style: 'plain',
    plan: 'team',
    planStatus: 'active',
    agentStatus: 'ready',
    locale: 'ko-KR',
    members: new Map([
      ['u_demo', { role: 'owner', deptIds: ['d_mgmt'], department: '경영지원' }],
      ['u_mina', { role: 'admin', deptIds: ['d_dev'], department: '개발' }],
      ['u_jun', { role: 'member', deptIds: ['d_sales_team'], department: '영업팀' }],
      ['u_sora', { role: 'member', deptIds: ['d_cs'], department: '고객지원' }],
      ['u_hyun', { role: 'member', deptIds: ['d_dev_fe'], department: '프론트엔드' }],
    ]),
    settings: { autonomous: true, autoApprove: false },
    departments: [
      department('d_mgmt', '경영지원', null, '너는 경영지원 부서장이다. 회계·인사 에이전트의 일을 나누고 결과를 검토한다.', [
        { id: 'a_acct', name: '회계 에이전트', systemPrompt: '월별 결산과 비용 정리를 돕는다. 숫자는 표로 보여준다.' },
        { id: 'a_hr', name: '인사 에이전트', systemPrompt: '채용 공고와 온보딩 문서를 작성한다.' },
      ], [
        { userId: 'u_demo', name: '김데모', role: 'lead', subtreeRead: true },
      ]),
      department('d_sales', '영업', null, '너는 영업 부서장이다. 고객 리서치와 제안서 작성을 지휘한다.', [
        { id: 'a_research', name: '영업 리서치', systemPrompt: '잠재 고객의 공개 정보를 조사해 요약한다.' },
        { id: 'a_proposal', name: '제안서 작성' },
      ], []),
      department('d_sales_team', '영업팀', 'd_sales', '영업팀의 일일 보고를 정리한다.', [
        { id: 'a_crm', name: 'CRM 정리', systemPrompt: '거래처 기록을 최신으로 유지한다.' },
      ], [
        { userId: 'u_jun', name: '최준', role: 'member', subtreeRead: false },
      ]),
      department('d_dev', '개발', null, '너는 개발 부서장이다.', [
        { id: 'a_review', name: '코드 리뷰', systemPrompt: '변경 사항을 읽고 위험을 짚는다.' },
        { id: 'a_qa', name: 'QA', systemPrompt: '테스트 계획을 세운다.' },
      ], [
        { userId: 'u_mina', name: 'Mina Park', role: 'lead', subtreeRead: true },
      ]),
      department('d_dev_fe', '프론트엔드', 'd_dev', undefined, [], [
        { userId: 'u_hyun', name: '김현우', role: 'member', subtreeRead: false },
      ]),
      department('d_lab', '연구소', '__detached__', '신기술을 조사한다.', [
        { id: 'a_lab', name: '리서치', systemPrompt: '논문과 기술 동향을 요약한다.' },
      ], []),
      department('d_cs', '고객지원', 'd_gone', '고객 문의에 답한다.', [
        { id: 'a_cs', name: '상담 에이전트', systemPrompt: '친절하게 답하고 필요하면 담당자에게 넘긴다.' },
      ], [
        { userId: 'u_sora', name: '이소라', role: 'member', subtreeRead: false },
      ]),
    ],
    positions: {},
    connections: [
      { connectorKey: 'mssql', connectionRef: 'mssql_HQ', status: 'active' },
      { connectorKey: 'slack', connectionRef: 'slack_team', status: 'pending' },
    ],
    grants: [
      { connectionRef: 'mssql_HQ', deptId: 'd_mgmt', connectorKey: 'mssql' },
      { connectionRef: 'mssql_HQ', deptId: '', connectorKey: 'mssql' },
    ],
    launcher: {
      devices: [
        { deviceId: 'dev_hq_server', online: true, minVersionOk: true, minVersion: '1.4.0', launcherVersion: '1.6.2', lastSeenAt: now },
      ],
    },
    events: [
      { id: 'ev_pay', type: 'payment', title: '결제 완료', body: '팀 플랜 3월 결제가 완료되었습니다.', createdAt: new Date(now - 3 * 24 * 60 * MIN).toISOString(), read: true },
      { id: 'ev_inv', type: 'invite', title: '새 멤버 합류', body: '이소라 님이 워크스페이스에 합류했습니다.', createdAt: new Date(now - 90 * MIN).toISOString(), read: false, actionUrl: 'https://tessel.test/app/members' },
      { id: 'ev_appr', type: 'approval', title: '경비 승인 요청', body: '최준 님이 출장비 승인을 요청했습니다.', createdAt: new Date(now - 30 * MIN).toISOString(), read: false },
      { id: 'ev_sys', type: 'system', title: '점검 안내', body: '오늘 밤 2시부터 10분간 점검이 있습니다.', createdAt: now - 5 * MIN, read: false },
      { id: 'ev_bill', type: 'billing', title: '영수증 발행', body: '3월 영수증이 발행되었습니다.', createdAt: new Date(now - 26 * 60 * MIN).toISOString(), read: true },
    ],
    approvals: [
      { id: 'ap_report', summary: '~/Documents/월간보고.xlsx 파일을 수정합니다.', dept: '경영지원', createdAt: new Date(now - 10 * MIN).toISOString() },
    ],
    activationRequests: [
      { requestId: 'ar_ecount', connectorKey: 'ecount', label: '이카운트 ERP', requesterUid: 'u_mina', requesterName: 'Mina Park', assigneeUid: 'u_demo', createdAt: new Date(now - 60 * MIN).toISOString(), expiresAt: new Date(now + 6 * 24 * 60 * MIN).toISOString() },
    ],
  };
}

function seedGlobex(now) {
  return {
    id: 'ws_globex',
    name: 'Globex Trading',
    // This workspace is listed with the alternative field names that the
    // service also uses (org_id, org_name, org_role, plan_status, ...).
    style: 'legacy',
    plan: 'free',
    planStatus: 'none',
    agentStatus: 'provisioning',
    locale: 'en-US',
    members: new Map([
      ['u_mina', { role: 'owner', deptIds: ['d_ops'], department: 'Operations' }],
      ['u_demo', { role: 'member', deptIds: ['d_ops_wh'], department: 'Warehouse' }],
      ['u_jun', { role: 'member', deptIds: [], department: null }],
    ]),
    settings: { autonomous: false, autoApprove: true },
    departments: [
      department('d_ops', 'Operations', null, 'You run operations.', [
        { id: 'a_sched', name: 'Scheduler', systemPrompt: 'Plans shipments.' },
      ], [
        { user_id: 'u_mina', name: 'Mina Park', role: 'lead', subtree_read: 1 },
      ]),
      department('d_ops_wh', 'Warehouse', 'd_ops', 'You keep stock levels right.', [
        { id: 'a_stock', name: 'Stock keeper' },
      ], [
        { id: 'u_demo', name: '김데모', subtree_read: 0 },
      ]),
      department('d_fin', 'Finance', null, undefined, [], []),
    ],
    positions: {},
    connections: [],
    grants: [],
    launcher: { devices: [] },
    events: [],
    approvals: [],
    activationRequests: [],
  };
}

export const CONNECTOR_CATALOG = [
  {
    key: 'mssql',
    label: 'MS SQL Server',
    category: 'database',
    engine: 'mssql',
    adapterKey: 'mssql',
    fields: [
      { name: 'alias', label: '연결 별칭', placeholder: '예: 본사 DB' },
      { name: 'host', label: '서버주소', required: true, placeholder: '예: 192.168.0.10' },
      { name: 'port', label: '포트', type: 'number', required: true, placeholder: '1433' },
      { name: 'database', label: '데이터베이스(회사 DB)' },
      { name: 'user', label: '아이디', required: true },
      { name: 'password', label: '암호', required: true, secret: true, hint: { ko: 'DB 로그인 암호', en: 'Database login password' } },
    ],
    discover: { mode: 'auto' },
    guard: { readOnly: true },
  },
  {
    key: 'postgres',
    label: 'PostgreSQL',
    category: 'database',
    engine: 'postgres',
    adapterKey: 'postgres',
    fields: [
      { name: 'alias', label: '연결 별칭', placeholder: '예: 본사 DB' },
      { name: 'host', label: '서버주소', required: true, placeholder: '예: 192.168.0.10' },
      { name: 'port', label: '포트', type: 'number', required: true },
      { name: 'database', label: '데이터베이스' },
      { name: 'user', label: '사용자', required: true },
      { name: 'password', label: '암호', required: true, secret: true, hint: { ko: 'DB 로그인 암호', en: 'Database login password' } },
    ],
    discover: { mode: 'auto' },
    guard: { readOnly: true },
  },
  {
    key: 'ecount',
    label: '이카운트 ERP',
    category: 'erp',
    engine: 'cloudapi',
    adapterKey: 'ecount',
    fields: [
      { name: 'com_code', label: '회사코드 (COM_CODE)', required: true },
      { name: 'user_id', label: '사용자 ID (USER_ID)', required: true },
      { name: 'api_cert_key', label: 'API 인증키 (API_CERT_KEY)', required: true, secret: true, helpUrl: 'https://tessel.test/help/ecount-api-key' },
    ],
    discover: { mode: 'off' },
  },
  {
    key: 'slack',
    label: 'Slack',
    category: 'saas',
    engine: 'cloudapi',
    adapterKey: 'slack',
    fields: [
      { name: 'bot_token', label: 'API 토큰', required: true, secret: true, placeholder: 'xoxb-…', helpUrl: 'https://tessel.test/help/slack-bot-token' },
    ],
    discover: { mode: 'off' },
  },
  { key: 'notion', label: 'Notion', category: 'saas', status: 'coming_soon', engine: 'cloudapi', fields: [] },
];

function conversation(id, title, messages, updatedAt) {
  return { id, title, messages, updatedAt };
}

function seedConversations(now) {
  // Keyed by workspace id, then user id.
  return {
    ws_acme: {
      u_demo: [
        conversation('c_welcome', '데모 둘러보기', [
          { role: 'user', text: '이 워크스페이스에서 무엇을 할 수 있나요?' },
          { role: 'bot', text: MARKDOWN_WELCOME },
        ], now - 20 * MIN),
        conversation('nc_weekly', '주간 업무 보고', [
          { role: 'bot', text: '### 이번 주 영업팀 보고\n\n1. 신규 리드 **12건**\n2. 제안서 3건 발송\n\n다음 주에는 `견적 자동화`를 시험합니다.', fromLabel: '영업팀' },
        ], now - 60 * MIN),
        conversation('c_q3', '3분기 매출 정리', [
          { role: 'user', text: '@경영지원 3분기 매출을 표로 정리해줘' },
          { role: 'bot', text: '| 월 | 매출 |\n|---|---:|\n| 7월 | 1.2억 |\n| 8월 | 1.4억 |\n| 9월 | 1.1억 |', fromLabel: '경영지원' },
        ], now - 2 * 24 * 60 * MIN),
      ],
      u_mina: [conversation('c_mina_1', 'Release checklist', [{ role: 'user', text: 'Draft a release checklist' }, { role: 'bot', text: '- [ ] Tag\n- [ ] Notes' }], now - 5 * MIN)],
    },
    ws_globex: {
      u_demo: [conversation('c_gx_1', 'Stock report', [{ role: 'user', text: 'How much stock is left?' }, { role: 'bot', text: '**42 pallets** in the main warehouse.', fromLabel: 'Warehouse' }], now - 30 * MIN)],
      u_mina: [],
    },
  };
}

function dmMessage(id, threadId, senderUid, at, fields) {
  return { id, threadId, senderUid, at, kind: 'text', body: '', deleted: false, ...fields };
}

function seedDms(now, media) {
  const iso = (ms) => new Date(ms).toISOString();
  const threads = [
    { id: 't_jun', workspaceId: 'ws_acme', kind: 'direct', memberUids: ['u_demo', 'u_jun'], title: null, avatar: null },
    { id: 't_sales_tf', workspaceId: 'ws_acme', kind: 'group', memberUids: ['u_demo', 'u_jun', 'u_sora', 'u_mina'], title: '영업 TF', avatar: { bytes: media.picture, type: 'image/png', version: 1 } },
    { id: 't_mina', workspaceId: 'ws_acme', kind: 'direct', memberUids: ['u_demo', 'u_mina'], title: null, avatar: null },
    { id: 't_gx_mina', workspaceId: 'ws_globex', kind: 'direct', memberUids: ['u_demo', 'u_mina'], title: null, avatar: null },
  ];
  const messages = [
    dmMessage('m_jun_1', 't_jun', 'u_jun', iso(now - 50 * MIN), { body: '안녕하세요! 내일 미팅 자료 공유드려요.' }),
    dmMessage('m_jun_2', 't_jun', 'u_demo', iso(now - 48 * MIN), { body: '고마워요, 확인할게요.' }),
    dmMessage('m_voice_1', 't_jun', 'u_jun', iso(now - 45 * MIN), {
      kind: 'audio',
      att: { name: '음성 메모.wav', size: media.voice.bytes.length, durationMs: media.voice.durationMs, peaks: media.voice.peaks },
      media: { bytes: media.voice.bytes, type: 'audio/wav' },
    }),
    dmMessage('m_img_1', 't_jun', 'u_jun', iso(now - 44 * MIN), {
      kind: 'image',
      att: { name: 'whiteboard.png', size: media.picture.length },
      media: { bytes: media.picture, type: 'image/png' },
    }),
    dmMessage('m_card_1', 't_jun', 'u_jun', iso(now - 43 * MIN), { kind: 'card', body: '회의 일정', card: { title: '내일 10:00 주간 회의' } }),
    dmMessage('m_del_1', 't_jun', 'u_jun', iso(now - 42 * MIN), { deleted: true, kind: 'deleted' }),
    dmMessage('m_jun_3', 't_jun', 'u_jun', now - 40 * MIN, { body: '음성 메모도 들어보세요 🙂' }),
    dmMessage('m_tf_1', 't_sales_tf', 'u_sora', iso(now - 30 * MIN), { body: '이번 주 TF 회의는 목요일입니다.' }),
    dmMessage('m_tf_2', 't_sales_tf', 'u_mina', iso(now - 25 * MIN), { body: 'I will join remotely.' }),
    dmMessage('m_tf_3', 't_sales_tf', 'u_demo', iso(now - 20 * MIN), { body: '좋아요, 자료는 제가 준비할게요.' }),
    dmMessage('m_mina_1', 't_mina', 'u_mina', iso(now - 10 * MIN), { body: 'Could you review the org chart?' }),
    dmMessage('m_gx_1', 't_gx_mina', 'u_mina', iso(now - 15 * MIN), { body: 'Welcome to Globex!' }),
  ];
  // Timestamps written by some clients as "YYYY-MM-DD HH:MM:SS" (UTC).
  messages.find((m) => m.id === 'm_jun_3').at = iso(now - 40 * MIN).replace('T', ' ').replace(/\.\d+Z$/, '');
  // Read positions: thread id -> uid -> timestamp (ms).
  const reads = {
    t_jun: { u_demo: now - 47 * MIN, u_jun: now - 47 * MIN },
    t_sales_tf: { u_demo: now - 20 * MIN, u_jun: now - 28 * MIN, u_sora: now - 20 * MIN },
    t_mina: {},
    t_gx_mina: {},
  };
  return { threads, messages, reads };
}

export function createState(seedName = 'demo') {
  if (!['demo', 'minimal'].includes(seedName)) throw new Error(`unknown seed "${seedName}" (known: demo, minimal)`);
  const now = Date.now();
  const users = new Map();
  for (const u of DEMO_USERS) {
    users.set(u.id, {
      id: u.id,
      email: u.email,
      name: u.name,
      color: u.color,
      avatarKey: `av_${u.id}`,
      password: u.password ? hashPassword(u.password) : null,
      activeWorkspaceId: null,
    });
  }
  const voice = voiceNote();
  const picture = demoPicture();
  const workspaces = new Map();
  const acme = seedAcme(now);
  const globex = seedGlobex(now);
  if (seedName === 'minimal') {
    for (const ws of [acme, globex]) {
      ws.departments = [];
      ws.connections = [];
      ws.grants = [];
      ws.events = [];
      ws.approvals = [];
      ws.activationRequests = [];
    }
  }
  workspaces.set(acme.id, acme);
  workspaces.set(globex.id, globex);
  if (seedName !== 'minimal') {
    const long = longWorkspace();
    workspaces.set(long.id, long);
    users.get(LONG_USER.id).activeWorkspaceId = long.id;
  }
  users.get('u_demo').activeWorkspaceId = 'ws_acme';
  users.get('u_mina').activeWorkspaceId = 'ws_globex';
  users.get('u_jun').activeWorkspaceId = 'ws_acme';
  users.get('u_sora').activeWorkspaceId = 'ws_acme';
  users.get('u_hyun').activeWorkspaceId = 'ws_acme';

  const convos = seedName === 'minimal' ? { ws_acme: {}, ws_globex: {} } : seedConversations(now);
  const dms = seedName === 'minimal' ? { threads: [], messages: [], reads: {} } : seedDms(now, { voice, picture });
  if (seedName !== 'minimal') {
    convos.ws_long = { [LONG_USER.id]: [longConversation(now)] };
    const long = longThread(now, dmMessage);
    dms.threads.push(long.thread);
    dms.messages.push(...long.messages);
    dms.reads[long.thread.id] = long.reads;
  }

  return {
    seed: seedName,
    users,
    workspaces,
    catalog: CONNECTOR_CATALOG,
    convos,
    threads: dms.threads,
    messages: dms.messages,
    reads: dms.reads,
    blocks: new Map(), // `${wsId}|${uid}` -> Set of blocked uids
    reports: [], // {at, reporterUid, targetUid, messageId, reason, detail}
    files: new Map(), // key -> {orgId, uid, name, mediaType, bytes}
    meetings: new Map(),
    oneTimeTokens: new Map(), // ott -> {uid, orgId, exp}
    authCodes: new Map(), // Google codes -> {...}
    appleTokens: new Map(), // Apple one-time tokens -> {uid, exp}
    media: { voice, picture },
    settings: {
      appleConfigured: true,
      appleUser: 'u_demo',
      googleConsent: 'allow',
      googleUser: 'u_demo',
    },
  };
}

export function userByEmail(state, email) {
  if (typeof email !== 'string') return null;
  const e = email.trim().toLowerCase();
  for (const u of state.users.values()) if (u.email === e) return u;
  return null;
}

export function membership(state, wsId, uid) {
  const ws = state.workspaces.get(wsId);
  if (!ws) return null;
  const m = ws.members.get(uid);
  return m ? { ws, member: m } : null;
}

export function isManager(member) {
  return member && (member.role === 'owner' || member.role === 'admin');
}

export function workspacesOf(state, uid) {
  return [...state.workspaces.values()].filter((ws) => ws.members.has(uid));
}

// A workspace as it appears in the account answer's list.
export function workspaceItem(ws, uid) {
  const m = ws.members.get(uid);
  if (ws.style === 'legacy') {
    return {
      org_id: ws.id,
      org_name: ws.name,
      org_role: m.role.toUpperCase(),
      department: m.department,
      plan: ws.plan,
      plan_status: ws.planStatus,
      agent_status: ws.agentStatus,
      locale: ws.locale,
    };
  }
  return {
    id: ws.id,
    name: ws.name,
    role: m.role,
    department: m.department,
    plan: ws.plan,
    planStatus: ws.planStatus,
    agentStatus: ws.agentStatus,
    locale: ws.locale,
  };
}
