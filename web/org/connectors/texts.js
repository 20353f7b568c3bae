// The connector dialogs' own texts, apart from the page's main table: one object per language
// whose entries may be functions of arguments, and two maps from the Korean labels and
// placeholders the catalog sends to their translations. A missing language or entry falls back
// to English, then to Korean (for the catalog maps, to the Korean text itself).

import { getLang } from '../../core/i18n.js';
import { INTL } from './texts-intl.js';

/** @typedef {string | ((...args: any[]) => string)} Entry */

/** @type {Record<string, Record<string, Entry>>} */
const TABLE = {
  ko: {
    statusChecking: '런처 상태 확인 중…',
    noBindingTitle: '이 조직에 연결된 런처가 없습니다',
    noBindingBody: '커넥터를 활성화하려면 원격 서버에 런처를 설치하고 조직에 연결하세요.',
    offlineTitle: '런처가 오프라인입니다',
    offlineBody: (seen) => `마지막 접속 ${seen}. 원격 서버(RDP)에서 런처 실행을 확인하세요. 연결되면 자동으로 계속됩니다.`,
    outdatedTitle: '런처 업데이트가 필요합니다',
    outdatedBody: (v) => `커넥터 활성화에는 런처 ${v} 이상이 필요합니다. 런처는 자동으로 업데이트됩니다.`,
    safetyTitle: '런처 신원 확인',
    safetyBody: "이 번호는 비밀번호가 아닙니다 — 런처가 설치된 서버 PC의 TESSEL 런처 첫 화면에 항상 표시되어 있는 '안전번호'입니다. 그 PC 화면(원격 데스크톱 등)을 열어 런처의 안전번호가 아래와 같은지 눈으로 비교하세요. 같으면 계속, 다르면 취소하세요. 기기당 최초 1회만 확인하며, 이 확인이 중간자 공격을 막는 유일한 단계입니다.",
    safetyConfirm: '안전번호가 일치함을 확인했습니다',
    safetyProceed: '확인하고 계속',
    mismatchTitle: '런처 신원이 변경되었습니다',
    mismatchBody: '이전에 확인한 런처와 안전번호가 다릅니다. 진행이 차단되었습니다. 런처를 재설치했다면 관리자에게 재확인 절차를 문의하세요.',
    sessionStarting: '런처와 보안 세션을 여는 중…',
    sealing: '접속정보를 브라우저에서 암호화하는 중…',
    delivering: '런처로 안전하게 전달하는 중…',
    testPass: '연결 테스트 성공 — 접속정보가 런처에만 저장되었습니다',
    testFail: (hint) => `접속정보는 전달되었으나 연결 테스트에 실패했습니다: ${hint}`,
    errExpired: '요청이 만료되었습니다. 다시 시도하세요.',
    errReplay: '이미 처리된 요청입니다. 다시 시도하세요.',
    errDecrypt: '전달 데이터 검증에 실패했습니다. 다시 시도하세요.',
    errTimeout: '런처 응답이 없습니다(15초). 런처 상태 확인 후 다시 시도하세요.',
    errVerify: '런처 서명 검증에 실패했습니다. 진행이 차단되었습니다.',
    errSession: (code) => `보안 세션을 열지 못했습니다: ${code}`,
    discoverFound: (n) => `런처 PC에서 ${n}개 시스템을 감지해 접속정보를 미리 채웠습니다. 비밀번호만 입력하세요.`,
    discoverNone: '이 PC에서 자동 감지된 시스템이 없어요. 아래 값만 알려주시면 제가 연결할게요.',
    chooseTitle: '회사 DB·회사코드 선택',
    chooseDb: '데이터베이스(회사 DB)',
    chooseCompany: '회사코드',
    chooseApply: '선택 적용',
    assistantPwdHonest: '계정·비밀번호는 시스템에 적혀 있지 않아 자동으로 찾을 수 없습니다. 전산 담당자에게 문의하세요.',
    assistantHelpLink: '공식 도움말 보기',
    helperTitle: '커넥터 에이전트',
    askPrompt: (label, ex) => `${label} — 여기 채팅에 입력해 주세요.${ex ? ` (예: ${ex})` : ''}`,
    askSecretPrompt: (label) => `${label} — 여기 채팅에 입력해 주세요. 입력은 가려지고(●●●) 이 기기에서 암호화되어 런처로만 전달돼요.`,
    askQuestionHint: '값 대신 질문하려면 물음표(?)로 끝내 주세요.',
    askDoneConnect: '다 받았어요 — 바로 연결할게요.',
    valuesRow: (n) => `입력·감지된 값 (${n})`,
    delegateInline: '비밀번호는 담당자만 아시나요? 대신 요청해드릴게요',
    setupSearching: '이 PC에서 설치된 시스템을 찾고 있어요…',
    setupChatPlaceholder: '궁금한 걸 물어보세요…',
    setupChatError: '지금은 답변을 가져오지 못했습니다. 잠시 후 다시 시도하세요.',
    attachAria: '파일 첨부',
    attachFailed: '업로드 실패',
    findOnSite: '공식 사이트에서 찾기',
    credHelpLink: '아이디·비밀번호를 모르시나요? 공식 사이트에서 확인',
    autoDetectedNote: '런처가 자동으로 채운 값입니다. 필요하면 펼쳐서 수정하세요.',
    cancel: '취소',
    delegateAction: '담당자에게 요청',
    delegatePickTitle: '담당자 선택',
    delegatePickBody: '비밀번호를 아는 조직원에게 활성화를 요청합니다. 요청에는 자격 정보가 담기지 않으며, 그 담당자가 자기 기기에서 직접 입력합니다.',
    delegateNoMembers: '지목할 조직원이 없습니다.',
    delegateSent: '요청을 보냈습니다. 담당자가 완료하면 알려드립니다.',
    delegateFail: (e) => `요청을 보내지 못했습니다: ${e}`,
    delegateInboxTitle: '받은 위임요청',
    delegateInboxDesc: '나에게 위임된 커넥터 활성화입니다. 눌러서 내 기기에서 완료하세요.',
    delegateFrom: (name) => `요청자: ${name}`,
    delegateComplete: '완료하기',
    preparing: '준비 중인 커넥터입니다.',
    required: (labels) => `필수 항목을 입력하세요: ${labels}`,
    // Not in the tables the service's texts come from: names of this page's own controls.
    send: '보내기',
    removeAttachment: '첨부 삭제',
    deviceLabel: '런처 기기',
    justNow: '방금',
    unknownTime: '알 수 없음',
  },
  en: {
    statusChecking: 'Checking launcher status…',
    noBindingTitle: 'No launcher is linked to this organization',
    noBindingBody: 'To activate a connector, install the launcher on your remote server and link it to the organization.',
    offlineTitle: 'The launcher is offline',
    offlineBody: (seen) => `Last seen ${seen}. Check that the launcher is running on the remote server (RDP). This will continue automatically once it reconnects.`,
    outdatedTitle: 'Launcher update required',
    outdatedBody: (v) => `Connector activation requires launcher ${v} or later. The launcher updates automatically.`,
    safetyTitle: 'Verify launcher identity',
    safetyBody: "This is not a password — it is the safety number always shown on the TESSEL launcher's home screen on the server PC where the launcher is installed. Open that PC's screen (e.g. via remote desktop) and visually compare the launcher's safety number with the one below. If they match, continue; if not, cancel. You only verify once per device — this check is the only step that prevents a man-in-the-middle attack.",
    safetyConfirm: 'I confirmed the safety numbers match',
    safetyProceed: 'Confirm and continue',
    mismatchTitle: 'Launcher identity has changed',
    mismatchBody: 'The safety number differs from the launcher you previously verified. Progress is blocked. If the launcher was reinstalled, contact your administrator for the re-verification procedure.',
    sessionStarting: 'Opening a secure session with the launcher…',
    sealing: 'Encrypting credentials in your browser…',
    delivering: 'Delivering securely to the launcher…',
    testPass: 'Connection test passed — credentials are stored only on the launcher',
    testFail: (hint) => `Credentials were delivered, but the connection test failed: ${hint}`,
    errExpired: 'The request expired. Please try again.',
    errReplay: 'This request was already processed. Please try again.',
    errDecrypt: 'Delivered data failed verification. Please try again.',
    errTimeout: 'No response from the launcher (15s). Check the launcher status and try again.',
    errVerify: 'Launcher signature verification failed. Progress is blocked.',
    errSession: (code) => `Could not open a secure session: ${code}`,
    discoverFound: (n) => `Detected ${n} system(s) on the launcher PC and prefilled the connection info. Only the password is needed.`,
    discoverNone: "Nothing was auto-detected on this PC. Just give me the values below and I'll connect.",
    chooseTitle: 'Select company DB / company code',
    chooseDb: 'Database (company DB)',
    chooseCompany: 'Company code',
    chooseApply: 'Apply selection',
    assistantPwdHonest: 'The account and password are not stored anywhere on the system, so they cannot be found automatically. Please ask your IT administrator.',
    assistantHelpLink: 'Open official help',
    helperTitle: 'Connector Agent',
    askPrompt: (label, ex) => `${label} — type it right here in the chat.${ex ? ` (e.g. ${ex})` : ''}`,
    askSecretPrompt: (label) => `${label} — type it right here in the chat. Your input is masked (●●●) and encrypted on this device, sent only to the launcher.`,
    askQuestionHint: 'To ask a question instead, end with a question mark (?).',
    askDoneConnect: 'Got everything — connecting now.',
    valuesRow: (n) => `Entered & detected values (${n})`,
    delegateInline: "Only the credential holder knows the password? I'll ask them for you",
    setupSearching: 'Looking for installed systems on this PC…',
    setupChatPlaceholder: 'Ask anything…',
    setupChatError: "Couldn't get an answer right now. Please try again in a moment.",
    attachAria: 'Attach file',
    attachFailed: 'Upload failed',
    findOnSite: 'Find on official site',
    credHelpLink: "Don't know the ID / password? Check on the official site",
    autoDetectedNote: 'Values the launcher filled in automatically. Expand to edit if needed.',
    cancel: 'Cancel',
    delegateAction: 'Ask the credential holder',
    delegatePickTitle: 'Choose a person',
    delegatePickBody: 'Ask an organization member who knows the password to complete activation. The request carries no credentials — that person enters them directly on their own device.',
    delegateNoMembers: 'No members available to delegate to.',
    delegateSent: 'Request sent. You will be notified when they complete it.',
    delegateFail: (e) => `Could not send the request: ${e}`,
    delegateInboxTitle: 'Delegation requests',
    delegateInboxDesc: 'Connector activations delegated to you. Tap to complete on your device.',
    delegateFrom: (name) => `Requested by ${name}`,
    delegateComplete: 'Complete',
    preparing: 'This connector is not ready yet.',
    required: (labels) => `Please fill in required fields: ${labels}`,
    send: 'Send',
    removeAttachment: 'Remove attachment',
    deviceLabel: 'Launcher device',
    justNow: 'just now',
    unknownTime: 'unknown',
  },
  ...INTL,
};

/** The connector tables' language: by prefix, anything unknown is English. @param {string} code */
export function connectorLang(code) {
  const c = String(code ?? '').toLowerCase();
  if (c.startsWith('ko')) return 'ko';
  if (c.startsWith('ja')) return 'ja';
  if (c.startsWith('zh-tw') || c.startsWith('zh-hant')) return 'zh-tw';
  if (c.startsWith('zh-cn') || c === 'zh' || c.startsWith('zh-hans')) return 'zh-cn';
  for (const p of ['ms', 'vi', 'th', 'id']) if (c.startsWith(p)) return p;
  return 'en';
}

/** @type {() => string} */
let langGetter = getLang;

/** Sets where the language comes from (the dialog's options). @param {() => string} fn */
export function setConnectorLangGetter(fn) {
  langGetter = fn;
}

export const currentConnectorLang = () => connectorLang(langGetter());

/**
 * A dialog text in the current language, else English, else Korean.
 * @param {string} key @param {...any} args
 */
export function ct(key, ...args) {
  const lang = currentConnectorLang();
  const e = TABLE[lang]?.[key] ?? TABLE.en[key] ?? TABLE.ko[key];
  if (e === undefined) return key;
  return typeof e === 'function' ? e(...args) : e;
}

/** Whether every language that has a table names the same keys (tests). */
export function connectorTableKeys() {
  return Object.fromEntries(Object.entries(TABLE).map(([l, t]) => [l, Object.keys(t)]));
}

/** @param {Record<string, Record<string, string>>} map @param {string} ko */
function fromKorean(map, ko) {
  const lang = currentConnectorLang();
  if (lang === 'ko') return ko;
  const row = map[ko];
  return row?.[lang] ?? row?.en ?? ko;
}

// Korean field labels of the catalog and their translations.
/** @type {Record<string, Record<string, string>>} */
const LABELS = {
  '연결 별칭': { en: 'Connection alias', ja: '接続エイリアス', 'zh-tw': '連線別名', 'zh-cn': '连接别名', vi: 'Bí danh kết nối', th: 'ชื่อเรียกการเชื่อมต่อ', id: 'Alias koneksi', ms: 'Alias sambungan' },
  서버주소: { en: 'Server address', ja: 'サーバーアドレス', 'zh-tw': '伺服器位址', 'zh-cn': '服务器地址', vi: 'Địa chỉ máy chủ', th: 'ที่อยู่เซิร์ฟเวอร์', id: 'Alamat server', ms: 'Alamat pelayan' },
  데이터베이스: { en: 'Database', ja: 'データベース', 'zh-tw': '資料庫', 'zh-cn': '数据库', vi: 'Cơ sở dữ liệu', th: 'ฐานข้อมูล', id: 'Basis data', ms: 'Pangkalan data' },
  '데이터베이스(회사 DB)': { en: 'Database (company DB)', ja: 'データベース（会社DB）', 'zh-tw': '資料庫（公司 DB）', 'zh-cn': '数据库（公司 DB）', vi: 'Cơ sở dữ liệu (DB công ty)', th: 'ฐานข้อมูล (DB บริษัท)', id: 'Basis data (DB perusahaan)', ms: 'Pangkalan data (DB syarikat)' },
  회사코드: { en: 'Company code', ja: '会社コード', 'zh-tw': '公司代碼', 'zh-cn': '公司代码', vi: 'Mã công ty', th: 'รหัสบริษัท', id: 'Kode perusahaan', ms: 'Kod syarikat' },
  '회사코드 (COM_CODE)': { en: 'Company code (COM_CODE)', ja: '会社コード (COM_CODE)', 'zh-tw': '公司代碼 (COM_CODE)', 'zh-cn': '公司代码 (COM_CODE)', vi: 'Mã công ty (COM_CODE)', th: 'รหัสบริษัท (COM_CODE)', id: 'Kode perusahaan (COM_CODE)', ms: 'Kod syarikat (COM_CODE)' },
  아이디: { en: 'User ID', ja: 'ユーザーID', 'zh-tw': '使用者 ID', 'zh-cn': '用户 ID', vi: 'ID người dùng', th: 'ไอดีผู้ใช้', id: 'ID pengguna', ms: 'ID pengguna' },
  암호: { en: 'Password', ja: 'パスワード', 'zh-tw': '密碼', 'zh-cn': '密码', vi: 'Mật khẩu', th: 'รหัสผ่าน', id: 'Kata sandi', ms: 'Kata laluan' },
  포트: { en: 'Port', ja: 'ポート', 'zh-tw': '連接埠', 'zh-cn': '端口', vi: 'Cổng', th: 'พอร์ต', id: 'Port', ms: 'Port' },
  호스트: { en: 'Host', ja: 'ホスト', 'zh-tw': '主機', 'zh-cn': '主机', vi: 'Máy chủ', th: 'โฮสต์', id: 'Host', ms: 'Hos' },
  사용자: { en: 'User', ja: 'ユーザー', 'zh-tw': '使用者', 'zh-cn': '用户', vi: 'Người dùng', th: 'ผู้ใช้', id: 'Pengguna', ms: 'Pengguna' },
  '사용자 ID (USER_ID)': { en: 'User ID (USER_ID)', ja: 'ユーザーID (USER_ID)', 'zh-tw': '使用者 ID (USER_ID)', 'zh-cn': '用户 ID (USER_ID)', vi: 'ID người dùng (USER_ID)', th: 'ไอดีผู้ใช้ (USER_ID)', id: 'ID pengguna (USER_ID)', ms: 'ID pengguna (USER_ID)' },
  클라이언트: { en: 'Client', ja: 'クライアント', 'zh-tw': '用戶端', 'zh-cn': '客户端', vi: 'Client', th: 'ไคลเอนต์', id: 'Klien', ms: 'Klien' },
  '클라이언트 ID (client_id)': { en: 'Client ID (client_id)', ja: 'クライアントID (client_id)', 'zh-tw': '用戶端 ID (client_id)', 'zh-cn': '客户端 ID (client_id)', vi: 'Client ID (client_id)', th: 'Client ID (client_id)', id: 'Client ID (client_id)', ms: 'Client ID (client_id)' },
  '클라이언트 시크릿 (client_secret)': { en: 'Client secret (client_secret)', ja: 'クライアントシークレット (client_secret)', 'zh-tw': '用戶端密鑰 (client_secret)', 'zh-cn': '客户端密钥 (client_secret)', vi: 'Client secret (client_secret)', th: 'Client secret (client_secret)', id: 'Client secret (client_secret)', ms: 'Client secret (client_secret)' },
  서브도메인: { en: 'Subdomain', ja: 'サブドメイン', 'zh-tw': '子網域', 'zh-cn': '子域名', vi: 'Tên miền phụ', th: 'โดเมนย่อย', id: 'Subdomain', ms: 'Subdomain' },
  서비스명: { en: 'Service name', ja: 'サービス名', 'zh-tw': '服務名稱', 'zh-cn': '服务名称', vi: 'Tên dịch vụ', th: 'ชื่อบริการ', id: 'Nama layanan', ms: 'Nama perkhidmatan' },
  엔드포인트: { en: 'Endpoint', ja: 'エンドポイント', 'zh-tw': '端點', 'zh-cn': '端点', vi: 'Endpoint', th: 'เอนด์พอยต์', id: 'Endpoint', ms: 'Titik akhir' },
  '조직 코드': { en: 'Organization code', ja: '組織コード', 'zh-tw': '組織代碼', 'zh-cn': '组织代码', vi: 'Mã tổ chức', th: 'รหัสองค์กร', id: 'Kode organisasi', ms: 'Kod organisasi' },
  '봇 App Key': { en: 'Bot app key', ja: 'ボット App Key', 'zh-tw': '機器人 App Key', 'zh-cn': '机器人 App Key', vi: 'App Key của bot', th: 'App Key ของบอท', id: 'App Key bot', ms: 'App Key bot' },
  'API 토큰': { en: 'API token', ja: 'APIトークン', 'zh-tw': 'API 權杖', 'zh-cn': 'API 令牌', vi: 'Mã thông báo API', th: 'โทเค็น API', id: 'Token API', ms: 'Token API' },
  'API 인증키 (API_CERT_KEY)': { en: 'API certificate key (API_CERT_KEY)', ja: 'API認証キー (API_CERT_KEY)', 'zh-tw': 'API 認證金鑰 (API_CERT_KEY)', 'zh-cn': 'API 认证密钥 (API_CERT_KEY)', vi: 'Khóa xác thực API (API_CERT_KEY)', th: 'คีย์รับรอง API (API_CERT_KEY)', id: 'Kunci sertifikat API (API_CERT_KEY)', ms: 'Kunci pensijilan API (API_CERT_KEY)' },
  'Open API 토큰 (api_token)': { en: 'Open API token (api_token)', ja: 'Open APIトークン (api_token)', 'zh-tw': 'Open API 權杖 (api_token)', 'zh-cn': 'Open API 令牌 (api_token)', vi: 'Mã Open API (api_token)', th: 'โทเค็น Open API (api_token)', id: 'Token Open API (api_token)', ms: 'Token Open API (api_token)' },
  'Client ID (애플리케이션 ID)': { en: 'Client ID (application ID)', ja: 'Client ID（アプリケーションID）', 'zh-tw': 'Client ID（應用程式 ID）', 'zh-cn': 'Client ID（应用程序 ID）', vi: 'Client ID (ID ứng dụng)', th: 'Client ID (ID แอปพลิเคชัน)', id: 'Client ID (ID aplikasi)', ms: 'Client ID (ID aplikasi)' },
  'Realm(회사) ID': { en: 'Realm (company) ID', ja: 'Realm（会社）ID', 'zh-tw': 'Realm（公司）ID', 'zh-cn': 'Realm（公司）ID', vi: 'Realm (công ty) ID', th: 'Realm (บริษัท) ID', id: 'ID Realm (perusahaan)', ms: 'ID Realm (syarikat)' },
  'Tenant ID (디렉터리 ID)': { en: 'Tenant ID (directory ID)', ja: 'Tenant ID（ディレクトリID）', 'zh-tw': 'Tenant ID（目錄 ID）', 'zh-cn': 'Tenant ID（目录 ID）', vi: 'Tenant ID (ID thư mục)', th: 'Tenant ID (ID ไดเรกทอรี)', id: 'Tenant ID (ID direktori)', ms: 'Tenant ID (ID direktori)' },
  'Zone (미입력시 Zone API로 자동조회)': { en: 'Zone (looked up via the Zone API when empty)', ja: 'Zone（未入力時はZone APIで自動取得）', 'zh-tw': 'Zone（未填寫時以 Zone API 自動查詢）', 'zh-cn': 'Zone（未填写时通过 Zone API 自动查询）', vi: 'Zone (tự tra qua Zone API nếu để trống)', th: 'Zone (ค้นหาอัตโนมัติผ่าน Zone API หากเว้นว่าง)', id: 'Zone (dicari lewat Zone API bila kosong)', ms: 'Zone (dicari melalui Zone API jika kosong)' },
  '공공데이터포털 인증키 (serviceKey)': { en: 'Public Data Portal key (serviceKey)', ja: '公共データポータル認証キー (serviceKey)', 'zh-tw': '公共資料入口網認證金鑰 (serviceKey)', 'zh-cn': '公共数据门户认证密钥 (serviceKey)', vi: 'Khóa Cổng dữ liệu công (serviceKey)', th: 'คีย์พอร์ทัลข้อมูลสาธารณะ (serviceKey)', id: 'Kunci Portal Data Publik (serviceKey)', ms: 'Kunci Portal Data Awam (serviceKey)' },
  '사업자번호 (CorpNum, 10자리)': { en: 'Business number (CorpNum, 10 digits)', ja: '事業者番号（CorpNum、10桁）', 'zh-tw': '營業登記號碼（CorpNum，10 位）', 'zh-cn': '营业登记号（CorpNum，10 位）', vi: 'Mã số doanh nghiệp (CorpNum, 10 chữ số)', th: 'เลขทะเบียนธุรกิจ (CorpNum, 10 หลัก)', id: 'Nomor usaha (CorpNum, 10 digit)', ms: 'Nombor perniagaan (CorpNum, 10 digit)' },
  '연동회원 사업자번호 (CorpNum, 10자리)': { en: 'Linked member business number (CorpNum, 10 digits)', ja: '連携会員の事業者番号（CorpNum、10桁）', 'zh-tw': '串接會員營業登記號碼（CorpNum，10 位）', 'zh-cn': '对接会员营业登记号（CorpNum，10 位）', vi: 'Mã số doanh nghiệp thành viên liên kết (CorpNum, 10 chữ số)', th: 'เลขทะเบียนธุรกิจสมาชิกที่เชื่อมต่อ (CorpNum, 10 หลัก)', id: 'Nomor usaha anggota tertaut (CorpNum, 10 digit)', ms: 'Nombor perniagaan ahli terpaut (CorpNum, 10 digit)' },
  '쇼핑몰 도메인 (mall_id)': { en: 'Shop domain (mall_id)', ja: 'ショップドメイン (mall_id)', 'zh-tw': '商店網域 (mall_id)', 'zh-cn': '商城域名 (mall_id)', vi: 'Tên miền cửa hàng (mall_id)', th: 'โดเมนร้านค้า (mall_id)', id: 'Domain toko (mall_id)', ms: 'Domain kedai (mall_id)' },
  '쇼핑몰 아이디 (mall_id)': { en: 'Shop ID (mall_id)', ja: 'ショップID (mall_id)', 'zh-tw': '商店 ID (mall_id)', 'zh-cn': '商城 ID (mall_id)', vi: 'ID cửa hàng (mall_id)', th: 'ไอดีร้านค้า (mall_id)', id: 'ID toko (mall_id)', ms: 'ID kedai (mall_id)' },
  '시크릿 키 (Secret Key)': { en: 'Secret key (Secret Key)', ja: 'シークレットキー (Secret Key)', 'zh-tw': '密鑰 (Secret Key)', 'zh-cn': '密钥 (Secret Key)', vi: 'Khóa bí mật (Secret Key)', th: 'คีย์ลับ (Secret Key)', id: 'Kunci rahasia (Secret Key)', ms: 'Kunci rahsia (Secret Key)' },
  '애플리케이션 ID (client_id)': { en: 'Application ID (client_id)', ja: 'アプリケーションID (client_id)', 'zh-tw': '應用程式 ID (client_id)', 'zh-cn': '应用程序 ID (client_id)', vi: 'ID ứng dụng (client_id)', th: 'ID แอปพลิเคชัน (client_id)', id: 'ID aplikasi (client_id)', ms: 'ID aplikasi (client_id)' },
  '애플리케이션 시크릿 (client_secret)': { en: 'Application secret (client_secret)', ja: 'アプリケーションシークレット (client_secret)', 'zh-tw': '應用程式密鑰 (client_secret)', 'zh-cn': '应用程序密钥 (client_secret)', vi: 'Bí mật ứng dụng (client_secret)', th: 'ความลับแอปพลิเคชัน (client_secret)', id: 'Rahasia aplikasi (client_secret)', ms: 'Rahsia aplikasi (client_secret)' },
  '앱 클라이언트 ID (client_id)': { en: 'App client ID (client_id)', ja: 'アプリのクライアントID (client_id)', 'zh-tw': '應用程式用戶端 ID (client_id)', 'zh-cn': '应用客户端 ID (client_id)', vi: 'Client ID của ứng dụng (client_id)', th: 'Client ID ของแอป (client_id)', id: 'Client ID aplikasi (client_id)', ms: 'Client ID aplikasi (client_id)' },
  '앱 클라이언트 시크릿 (client_secret)': { en: 'App client secret (client_secret)', ja: 'アプリのクライアントシークレット (client_secret)', 'zh-tw': '應用程式用戶端密鑰 (client_secret)', 'zh-cn': '应用客户端密钥 (client_secret)', vi: 'Client secret của ứng dụng (client_secret)', th: 'Client secret ของแอป (client_secret)', id: 'Client secret aplikasi (client_secret)', ms: 'Client secret aplikasi (client_secret)' },
  '연동 LinkID': { en: 'Integration LinkID', ja: '連携 LinkID', 'zh-tw': '串接 LinkID', 'zh-cn': '对接 LinkID', vi: 'LinkID tích hợp', th: 'LinkID การเชื่อมต่อ', id: 'LinkID integrasi', ms: 'LinkID integrasi' },
  '연동 인증키 (CERTKEY)': { en: 'Integration key (CERTKEY)', ja: '連携認証キー (CERTKEY)', 'zh-tw': '串接認證金鑰 (CERTKEY)', 'zh-cn': '对接认证密钥 (CERTKEY)', vi: 'Khóa tích hợp (CERTKEY)', th: 'คีย์การเชื่อมต่อ (CERTKEY)', id: 'Kunci integrasi (CERTKEY)', ms: 'Kunci integrasi (CERTKEY)' },
  '컨슈머 시크릿 (Consumer Secret / client_secret)': { en: 'Consumer secret (Consumer Secret / client_secret)', ja: 'コンシューマーシークレット (Consumer Secret / client_secret)', 'zh-tw': '消費者密鑰 (Consumer Secret / client_secret)', 'zh-cn': '消费者密钥 (Consumer Secret / client_secret)', vi: 'Consumer secret (Consumer Secret / client_secret)', th: 'Consumer secret (Consumer Secret / client_secret)', id: 'Consumer secret (Consumer Secret / client_secret)', ms: 'Consumer secret (Consumer Secret / client_secret)' },
  '컨슈머 키 (Consumer Key / client_id)': { en: 'Consumer key (Consumer Key / client_id)', ja: 'コンシューマーキー (Consumer Key / client_id)', 'zh-tw': '消費者金鑰 (Consumer Key / client_id)', 'zh-cn': '消费者密钥 (Consumer Key / client_id)', vi: 'Consumer key (Consumer Key / client_id)', th: 'Consumer key (Consumer Key / client_id)', id: 'Consumer key (Consumer Key / client_id)', ms: 'Consumer key (Consumer Key / client_id)' },
  '파트너 인증키 (partner_key)': { en: 'Partner key (partner_key)', ja: 'パートナー認証キー (partner_key)', 'zh-tw': '合作夥伴認證金鑰 (partner_key)', 'zh-cn': '合作伙伴认证密钥 (partner_key)', vi: 'Khóa đối tác (partner_key)', th: 'คีย์พาร์ทเนอร์ (partner_key)', id: 'Kunci mitra (partner_key)', ms: 'Kunci rakan kongsi (partner_key)' },
};

// Korean placeholders of the catalog and their translations.
/** @type {Record<string, Record<string, string>>} */
const PLACEHOLDERS = {
  '접속엔 미사용(조회 필터용)': { en: 'Not used to connect (query filter only)', ja: '接続には未使用（検索フィルター用）', 'zh-tw': '不用於連線（查詢篩選用）', 'zh-cn': '不用于连接（查询筛选用）', vi: 'Không dùng để kết nối (chỉ lọc truy vấn)', th: 'ไม่ใช้ในการเชื่อมต่อ (ใช้กรองการค้นหา)', id: 'Tidak dipakai untuk koneksi (hanya filter kueri)', ms: 'Tidak digunakan untuk sambungan (penapis pertanyaan sahaja)' },
  '회사 계정 식별용 서브도메인': { en: 'Subdomain identifying the company account', ja: '会社アカウント識別用のサブドメイン', 'zh-tw': '識別公司帳號的子網域', 'zh-cn': '识别公司账号的子域名', vi: 'Tên miền phụ nhận diện tài khoản công ty', th: 'โดเมนย่อยสำหรับระบุบัญชีบริษัท', id: 'Subdomain penanda akun perusahaan', ms: 'Subdomain untuk mengenal pasti akaun syarikat' },
  '개발자 콘솔 App에서 발급': { en: 'Issued by the app in the developer console', ja: '開発者コンソールのアプリで発行', 'zh-tw': '於開發者主控台的 App 發行', 'zh-cn': '在开发者控制台的 App 中签发', vi: 'Cấp từ ứng dụng trong bảng điều khiển nhà phát triển', th: 'ออกจากแอปในคอนโซลนักพัฒนา', id: 'Diterbitkan oleh aplikasi di konsol pengembang', ms: 'Dikeluarkan oleh aplikasi dalam konsol pembangun' },
  '관리자 페이지에서 발급한 봇 API Key': { en: 'Bot API key issued on the admin page', ja: '管理者ページで発行したボットAPIキー', 'zh-tw': '於管理頁面發行的機器人 API Key', 'zh-cn': '在管理页面签发的机器人 API Key', vi: 'API Key của bot cấp tại trang quản trị', th: 'API Key ของบอทที่ออกจากหน้าผู้ดูแล', id: 'API key bot yang diterbitkan di halaman admin', ms: 'API key bot yang dikeluarkan di halaman pentadbir' },
  '대상 사업체(business) ID': { en: 'Target business ID', ja: '対象事業体（business）ID', 'zh-tw': '目標企業（business）ID', 'zh-cn': '目标企业（business）ID', vi: 'ID doanh nghiệp đích (business)', th: 'ID ธุรกิจเป้าหมาย (business)', id: 'ID bisnis tujuan', ms: 'ID perniagaan sasaran' },
  '사용자 인증 토큰': { en: 'User authentication token', ja: 'ユーザー認証トークン', 'zh-tw': '使用者驗證權杖', 'zh-cn': '用户认证令牌', vi: 'Mã xác thực người dùng', th: 'โทเค็นยืนยันตัวตนผู้ใช้', id: 'Token autentikasi pengguna', ms: 'Token pengesahan pengguna' },
  '앱 등록의 Application (client) ID': { en: 'Application (client) ID of the app registration', ja: 'アプリ登録の Application (client) ID', 'zh-tw': '應用程式註冊的 Application (client) ID', 'zh-cn': '应用注册的 Application (client) ID', vi: 'Application (client) ID của đăng ký ứng dụng', th: 'Application (client) ID ของการลงทะเบียนแอป', id: 'Application (client) ID dari pendaftaran aplikasi', ms: 'Application (client) ID daripada pendaftaran aplikasi' },
  '앱 등록의 클라이언트 비밀': { en: 'Client secret of the app registration', ja: 'アプリ登録のクライアントシークレット', 'zh-tw': '應用程式註冊的用戶端密碼', 'zh-cn': '应用注册的客户端密码', vi: 'Client secret của đăng ký ứng dụng', th: 'Client secret ของการลงทะเบียนแอป', id: 'Client secret dari pendaftaran aplikasi', ms: 'Client secret daripada pendaftaran aplikasi' },
  '예: 600000': { en: 'e.g. 600000', ja: '例: 600000', 'zh-tw': '例：600000', 'zh-cn': '例：600000', vi: 'VD: 600000', th: 'เช่น 600000', id: 'mis. 600000', ms: 'cth. 600000' },
  '이용기관 앱 등록 후 발급': { en: 'Issued after registering the organization app', ja: '利用機関のアプリ登録後に発行', 'zh-tw': '註冊使用機構 App 後發行', 'zh-cn': '注册使用机构 App 后签发', vi: 'Cấp sau khi đăng ký ứng dụng của tổ chức', th: 'ออกหลังลงทะเบียนแอปขององค์กร', id: 'Diterbitkan setelah aplikasi instansi didaftarkan', ms: 'Dikeluarkan selepas aplikasi organisasi didaftarkan' },
  '예: 본사 DB': { en: 'e.g. HQ DB', ja: '例: 本社DB', 'zh-tw': '例：總公司 DB', 'zh-cn': '例：总部 DB', vi: 'VD: DB trụ sở', th: 'เช่น DB สำนักงานใหญ่', id: 'mis. DB kantor pusat', ms: 'cth. DB ibu pejabat' },
  '예: 192.168.0.10': { en: 'e.g. 192.168.0.10', ja: '例: 192.168.0.10', 'zh-tw': '例：192.168.0.10', 'zh-cn': '例：192.168.0.10', vi: 'VD: 192.168.0.10', th: 'เช่น 192.168.0.10', id: 'mis. 192.168.0.10', ms: 'cth. 192.168.0.10' },
};

/** A catalog label in the current language. @param {string} ko */
export function labelText(ko) {
  return fromKorean(LABELS, ko);
}

/** A catalog placeholder in the current language. @param {string} ko */
export function placeholderText(ko) {
  return fromKorean(PLACEHOLDERS, ko);
}
