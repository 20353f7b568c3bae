// The few web pages the demo service shows in a browser or in a frame.

import { escapeHtml } from './http.js';

function page(title, body, lang = 'ko') {
  return `<!DOCTYPE html><html lang="${escapeHtml(lang)}"><head><meta charset="utf-8">`
    + '<meta name="viewport" content="width=device-width,initial-scale=1">'
    + `<title>${escapeHtml(title)} · TESSEL (demo)</title>`
    + '<style>body{font-family:-apple-system,"Segoe UI",Roboto,sans-serif;margin:0;padding:32px;background:#f6f7fb;color:#111}'
    + 'main{max-width:640px;margin:0 auto;background:#fff;border-radius:12px;padding:24px 28px;box-shadow:0 1px 3px rgba(0,0,0,.08)}'
    + 'h1{font-size:20px;margin:0 0 12px}p{line-height:1.5;color:#444}li{margin:6px 0}.demo{font-size:12px;color:#888;margin-top:24px}'
    + 'a.button{display:inline-block;background:#0915FF;color:#fff;padding:10px 16px;border-radius:8px;text-decoration:none}</style>'
    + `</head><body><main>${body}<p class="demo">TESSEL demo service — local stand-in, not the real web application.</p></main></body></html>`;
}

const MODULES = {
  apps: { ko: '앱', en: 'Apps', items: { ko: ['회의록 도우미', '경비 정산', '채용 파이프라인'], en: ['Minutes helper', 'Expenses', 'Hiring pipeline'] } },
  mail: { ko: '메일', en: 'Mail', items: { ko: ['[주간 회의] 안건 공유', '견적서 회신', '3월 결제 영수증'], en: ['[Weekly] Agenda', 'Re: Quote', 'March receipt'] } },
  pages: { ko: '페이지', en: 'Pages', items: { ko: ['회사 소개', '업무 매뉴얼', '회의록 모음'], en: ['About us', 'Handbook', 'Meeting minutes'] } },
  meetings: { ko: '회의', en: 'Meetings', items: { ko: ['주간 회의 (목 10:00)', '영업 TF'], en: ['Weekly (Thu 10:00)', 'Sales task force'] } },
  billing: { ko: '결제', en: 'Billing', items: { ko: ['현재 플랜: 팀', '다음 결제일: 다음 달 1일'], en: ['Current plan: Team', 'Next charge: the 1st of next month'] } },
  app: { ko: '워크스페이스 설정', en: 'Workspace setup', items: { ko: ['부서 만들기', '멤버 초대', '에이전트 설정'], en: ['Create departments', 'Invite members', 'Set up agents'] } },
};

export function handoffPage({ next, workspaceName, locale, embedded }) {
  const lang = typeof locale === 'string' && locale.startsWith('ko') ? 'ko' : 'en';
  const mod = MODULES[next] || { ko: next || '홈', en: next || 'Home', items: { ko: [], en: [] } };
  const items = mod.items[lang].map((i) => `<li>${escapeHtml(i)}</li>`).join('');
  const title = `${mod[lang]} — ${workspaceName}`;
  return page(title, `<h1 id="module" data-next="${escapeHtml(next || '')}" data-embedded="${embedded ? '1' : '0'}">${escapeHtml(title)}</h1><ul>${items}</ul>`, lang);
}

export function handoffFailedPage() {
  return page('Link expired', '<h1>링크가 만료되었습니다 / This link has expired</h1><p>앱에서 다시 열어 주세요. Open it again from the app.</p>');
}

export function loginPage(lang, mode, email) {
  const signup = mode === 'signup';
  return page(signup ? 'Sign up' : 'Sign in', `<h1>${signup ? '회원가입 / Create an account' : '로그인 / Sign in'}</h1>`
    + `<p>Language: ${escapeHtml(lang)}${email ? ` · ${escapeHtml(email)}` : ''}</p>`
    + '<p>Demo accounts: demo@tessel.test / demo1234, mina@tessel.test / mina1234.</p>', lang);
}

export function downloadPage(origin) {
  return page('Download', '<h1>TESSEL Desktop</h1>'
    + `<p><a class="button" href="${escapeHtml(origin)}/updates/latest.json">latest.json</a></p>`);
}

export function googleErrorPage(error, detail) {
  return page('Sign in with Google (demo)', `<h1>400. ${escapeHtml(error)}</h1><p>${escapeHtml(detail)}</p>`, 'en');
}

export function appleNotConfiguredPage() {
  return page('Sign in with Apple (demo)', '<h1>Apple 로그인이 설정되지 않았습니다 / Apple sign-in is not configured</h1>');
}

export function indexPage(origins) {
  const rows = Object.entries(origins).map(([k, v]) => `<li><b>${escapeHtml(k)}</b>: ${escapeHtml(String(v))}</li>`).join('');
  return page('Demo service', `<h1>TESSEL demo service</h1><ul>${rows}</ul>`, 'en');
}
