// The rules of connector activation and data grants, without DOM or network: the catalog and
// launcher answers cleaned, field classes, the device to use, which value to ask next, what the
// set-up assistant is told, the connection reference and the sealed payload, the answer of every
// relayed failure in words, the introspection choices and the chip layout of a chart node.

/** @typedef {{name: string, label: string, type?: string, required: boolean, secret: boolean,
 *   placeholder?: string, hint?: string|Record<string, string>, helpUrl?: string}} Field */
/** @typedef {{key: string, label: string, category?: string, status?: string, engine?: string,
 *   adapterKey?: string, fields: Field[], discover?: Record<string, any>, guard?: Record<string, any>}} Descriptor */
/** @typedef {{deviceId: string, online: boolean, minVersionOk?: boolean, minVersion?: string,
 *   lastSeenAt?: number|string}} Device */
/** @typedef {'loading'|'none'|'offline'|'outdated'|'ready'} LauncherState */
/** @typedef {{engine: string, host: string, port: string, evidence: string[]}} Candidate */
/** @typedef {{key: string, params?: Record<string, string|number>}} Message  a connector text and its parameters */
/** @typedef {Map<string, string>} Values  entered values by field name (any name the catalog sends) */

export const SECRET_MASK = '●●●●●●';
export const DISCOVER_ENGINES = Object.freeze(['mssql', 'postgres', 'mysql', 'oracle']);
export const CHIP_LIMIT = 3;
export const EVIDENCE_SHOWN = 4;

const str = (v) => (typeof v === 'string' ? v : '');
const isObject = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

// ---- catalog --------------------------------------------------------------------------------

/** @param {any} f @returns {Field|null} */
function field(f) {
  if (!isObject(f) || typeof f.name !== 'string' || !f.name) return null;
  /** @type {Field} */
  const out = { name: f.name, label: str(f.label) || f.name, required: f.required === true, secret: f.secret === true };
  if (typeof f.type === 'string') out.type = f.type;
  if (typeof f.placeholder === 'string') out.placeholder = f.placeholder;
  if (typeof f.hint === 'string' || isObject(f.hint)) out.hint = f.hint;
  if (typeof f.helpUrl === 'string') out.helpUrl = f.helpUrl;
  return out;
}

/**
 * The catalog answer as descriptors; entries without a key are dropped.
 * @param {any} answer @returns {Descriptor[]}
 */
export function normaliseCatalog(answer) {
  const list = isObject(answer) && Array.isArray(answer.connectors) ? answer.connectors : [];
  /** @type {Descriptor[]} */
  const out = [];
  for (const c of list) {
    if (!isObject(c) || !str(c.key)) continue;
    /** @type {Descriptor} */
    const d = { key: c.key, label: str(c.label), fields: [] };
    for (const k of ['category', 'status', 'engine', 'adapterKey']) if (typeof c[k] === 'string') d[k] = c[k];
    if (isObject(c.discover)) d.discover = c.discover;
    if (isObject(c.guard)) d.guard = c.guard;
    d.fields = (Array.isArray(c.fields) ? c.fields : []).map(field).filter((f) => f !== null);
    out.push(d);
  }
  return out;
}

/** Connections or grants with a connection reference, their members as texts. @param {any} list @param {string[]} keys */
export function normaliseRows(list, keys) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((e) => isObject(e) && str(e.connectionRef))
    .map((e) => Object.fromEntries(keys.map((k) => [k, str(e[k])])));
}

/** Delegated requests with a request id and a connector key. @param {any} body */
export function normaliseRequests(body) {
  const list = isObject(body) && Array.isArray(body.requests) ? body.requests : [];
  return list
    .filter((r) => isObject(r) && str(r.requestId) && str(r.connectorKey))
    .map((r) => ({
      requestId: r.requestId, connectorKey: r.connectorKey, label: str(r.label), requesterName: str(r.requesterName),
      createdAt: r.createdAt, expiresAt: r.expiresAt,
    }));
}

/**
 * A time sent by the service in milliseconds: a number of seconds when below 10^12, otherwise
 * of milliseconds, or a date text; null when missing, not positive or not readable.
 * @param {unknown} v
 */
export function serviceTimeMs(v) {
  if (typeof v === 'number' && Number.isFinite(v) && v > 0) return v < 1e12 ? v * 1000 : v;
  if (typeof v === 'string' && v.trim()) {
    const t = v.trim();
    // A text of digits is a number sent as text.
    if (/^\d+(\.\d+)?$/.test(t)) return serviceTimeMs(Number(t));
    const n = Date.parse(t);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

/**
 * Whether a delegated request has expired: only a readable `expiresAt` at or before now counts;
 * a missing or unreadable one leaves the decision to the service.
 * @param {{expiresAt?: unknown}} r @param {number} [now]
 */
export function requestExpired(r, now = Date.now()) {
  const at = serviceTimeMs(r?.expiresAt);
  return at !== null && at <= now;
}

/** The inbox without the requests that have expired. @template {{expiresAt?: unknown}} R @param {R[]} list @param {number} [now] */
export function liveRequests(list, now = Date.now()) {
  return list.filter((r) => !requestExpired(r, now));
}

/**
 * How a delegated request's call says the request is over: 'expired', 'completed', or '' when
 * it does not. The service names it in `error` (…request_expired, …completed / already handled)
 * or by a bare status 410; a status call refused with 403 or 404 means the request is no longer the user's:
 * expired when its own expiry has passed, otherwise handled already.
 * @param {{status: number, body: any}} r @param {{statusCall?: boolean, expiresAt?: unknown, now?: number}} [o]
 */
export function delegationEnd(r, o = {}) {
  const e = errorOf(r).toLowerCase();
  if (/request_expired|activation_expired|^expired$/.test(e)) return 'expired';
  if (/completed|already_(handled|done|processed)|request_(done|closed)/.test(e)) return 'completed';
  // 410 with no word of its own; a named error (an expired offer, say) belongs to the failure table.
  if (r.status === 410 && !e) return 'expired';
  if (o.statusCall && (r.status === 403 || r.status === 404)) {
    return requestExpired({ expiresAt: o.expiresAt }, o.now ?? Date.now()) ? 'expired' : 'completed';
  }
  return '';
}

/**
 * A launcher status answer: the devices, or null when the service could not be reached (no
 * status, a refusal, a server error, or a body that is not a device list, such as an HTML page).
 * @param {{status: number, body: any}} r @returns {Device[]|null}
 */
export function statusDevices(r) {
  if (r.status < 200 || r.status >= 300 || !isObject(r.body) || !Array.isArray(r.body.devices)) return null;
  return normaliseDevices(r.body);
}

/** Members that can be asked, with a user id. @param {any} body */
export function normaliseMembers(body) {
  const list = isObject(body) && Array.isArray(body.members) ? body.members : [];
  return list
    .filter((m) => isObject(m) && str(m.userId))
    .map((m) => ({ userId: m.userId, name: str(m.name), email: str(m.email), role: str(m.role) }));
}

// ---- fields ---------------------------------------------------------------------------------

const CLASSES = /** @type {const} */ ([
  ['host', /^(host|server|server_addr|server_address|address|db_host)$/i],
  ['port', /^(port|db_port)$/i],
  ['database', /^(database|db|db_name|dbname)$/i],
  ['company', /^(com_?code|company|company_?code)$/i],
  ['alias', /^(alias|conn(ection)?_?name|label)$/i],
  ['user', /^(user|user_?id|user_?name|login|account|id)$/i],
]);

/** @param {string} name @returns {'host'|'port'|'database'|'company'|'alias'|'user'|null} */
export function fieldClass(name) {
  for (const [cls, re] of CLASSES) if (re.test(name)) return cls;
  return null;
}

/** Alias, database and company-code fields: never asked, never missing. @param {Field} f */
export function isSecondary(f) {
  const c = fieldClass(f.name);
  return c === 'alias' || c === 'database' || c === 'company';
}

/** @param {Field} f */
export function isCredential(f) {
  return f.secret || fieldClass(f.name) === 'user';
}

/** @param {Values} values @param {string} name */
export const blank = (values, name) => !String(values.get(name) ?? '').trim();

/**
 * Why a connector's fields cannot be carried to the launcher, or '': two fields with one name
 * would be sealed as one value.
 * @param {Descriptor} d
 */
export function fieldsProblem(d) {
  const names = new Set();
  for (const f of d.fields) {
    if (names.has(f.name)) return 'duplicate';
    names.add(f.name);
  }
  return '';
}

/**
 * The required fields the chat asks for, in order: non-credential first, then credential, each
 * in catalog order; secondary and auto-filled non-secret fields excluded.
 * @param {Descriptor} d @param {Set<string>} autoFilled
 */
export function fieldsToAsk(d, autoFilled) {
  const asked = d.fields.filter((f) => f.required && !isSecondary(f) && !(autoFilled.has(f.name) && !f.secret));
  return [...asked.filter((f) => !isCredential(f)), ...asked.filter(isCredential)];
}

/** The next field to ask, or null. @param {Descriptor} d @param {Values} values @param {Set<string>} autoFilled */
export function nextField(d, values, autoFilled) {
  return fieldsToAsk(d, autoFilled).find((f) => blank(values, f.name)) ?? null;
}

/** Required, non-secondary fields without a value. @param {Descriptor} d @param {Values} values */
export function missingRequired(d, values) {
  return d.fields.filter((f) => f.required && !isSecondary(f) && blank(values, f.name));
}

/** The first non-blank help URL among the fields. @param {Descriptor} d */
export function helpUrlOf(d) {
  return d.fields.map((f) => str(f.helpUrl).trim()).find((u) => u) ?? '';
}

/** Whether a link may be handed to the system browser: https only. @param {unknown} url */
export function isHttpsUrl(url) {
  if (typeof url !== 'string') return false;
  try {
    return new URL(url).protocol === 'https:';
  } catch {
    return false;
  }
}

/** A hint in the page language, else English, else Korean. @param {Field} f @param {string} lang */
export function hintText(f, lang) {
  if (typeof f.hint === 'string') return f.hint;
  if (!isObject(f.hint)) return '';
  const h = /** @type {Record<string, unknown>} */ (f.hint);
  for (const k of [lang, 'en', 'ko']) if (typeof h[k] === 'string' && h[k]) return /** @type {string} */ (h[k]);
  return '';
}

// ---- launcher -------------------------------------------------------------------------------

/** A last-seen time in milliseconds: seconds below 10^12, else milliseconds, or a date text. @param {unknown} v */
export const lastSeenMs = serviceTimeMs;

/** The status answer's devices, cleaned. @param {any} body @returns {Device[]} */
export function normaliseDevices(body) {
  const list = isObject(body) && Array.isArray(body.devices) ? body.devices : [];
  return list
    .filter((d) => isObject(d) && str(d.deviceId))
    .map((d) => ({
      deviceId: d.deviceId,
      online: d.online === true,
      minVersionOk: d.minVersionOk === false ? false : d.minVersionOk === true ? true : undefined,
      minVersion: str(d.minVersion),
      lastSeenAt: d.lastSeenAt,
    }));
}

/** @param {Device} d */
const score = (d) => (d.online ? (d.minVersionOk !== false ? 2 : 1) : 0);

/** The best device's id: online and current first, then the most recently seen. @param {Device[]} devices */
export function bestDevice(devices) {
  const ranked = [...devices].sort((a, b) => score(b) - score(a) || (lastSeenMs(b.lastSeenAt) ?? 0) - (lastSeenMs(a.lastSeenAt) ?? 0));
  return ranked[0]?.deviceId ?? '';
}

/** The chosen device stays while listed; otherwise the best. @param {Device[]} devices @param {string} current */
export function chooseDevice(devices, current) {
  return current && devices.some((d) => d.deviceId === current) ? current : bestDevice(devices);
}

/** @param {Device[]|null} devices null while no answer came @returns {LauncherState} */
export function launcherState(devices) {
  if (devices === null) return 'loading';
  if (devices.length === 0) return 'none';
  const online = devices.filter((d) => d.online);
  if (online.length === 0) return 'offline';
  return online.some((d) => d.minVersionOk !== false) ? 'ready' : 'outdated';
}

/** The minimum version named by the outdated notice: that of the first online device. @param {Device[]} devices */
export function outdatedVersion(devices) {
  return devices.find((d) => d.online)?.minVersion ?? '';
}

/** The most recent last-seen time among the devices, or null. @param {Device[]} devices */
export function latestSeen(devices) {
  const times = devices.map((d) => lastSeenMs(d.lastSeenAt)).filter((n) => n !== null);
  return times.length ? Math.max(...times) : null;
}

// ---- discovery ------------------------------------------------------------------------------

/** The engine in lower case for discovery and matching. @param {Descriptor} d */
export function engineOf(d) {
  return (d.engine || d.adapterKey || '').toLowerCase();
}

/** The engine of the payload. @param {Descriptor} d */
export function payloadEngine(d) {
  return d.engine || d.adapterKey || 'cloudapi';
}

/** Whether discovery runs for this connector on a chosen device. @param {Descriptor} d @param {string} deviceId */
export function shouldDiscover(d, deviceId) {
  if (!deviceId || !d.fields.some((f) => fieldClass(f.name) === 'host')) return false;
  const mode = isObject(d.discover) && typeof d.discover?.mode === 'string' ? d.discover.mode : 'auto';
  return DISCOVER_ENGINES.includes(engineOf(d)) || mode === 'auto';
}

/** @param {any} body @returns {Candidate[]} */
export function normaliseCandidates(body) {
  const list = isObject(body) && Array.isArray(body.candidates) ? body.candidates : [];
  return list.filter(isObject).map((c) => ({
    engine: str(c.engine),
    host: str(c.host),
    port: typeof c.port === 'number' || typeof c.port === 'string' ? String(c.port) : '',
    evidence: Array.isArray(c.evidence) ? c.evidence.filter((e) => typeof e === 'string') : [],
  }));
}

/**
 * Fills empty non-secret host and port fields from the matching candidate (same engine, else the
 * first); answers the new values, the names filled, all evidence and the candidate count.
 * @param {Descriptor} d @param {Values} values @param {Candidate[]} candidates
 */
export function applyDiscovery(d, values, candidates) {
  const next = new Map(values);
  const filled = new Set();
  const engine = engineOf(d);
  const pick = candidates.find((c) => c.engine.toLowerCase() === engine) ?? candidates[0];
  if (pick) {
    for (const f of d.fields) {
      if (f.secret || !blank(next, f.name)) continue;
      const cls = fieldClass(f.name);
      const v = cls === 'host' ? pick.host : cls === 'port' ? pick.port : '';
      if (v) {
        next.set(f.name, v);
        filled.add(f.name);
      }
    }
  }
  return { values: next, filled, evidence: candidates.flatMap((c) => c.evidence), count: candidates.length };
}

// ---- set-up chat ----------------------------------------------------------------------------

export const INSTR_ROLE =
  "너는 TESSEL 커넥터 에이전트이며, 사용자가 이 채팅창에 값(서버주소·계정·암호)을 입력하면 시스템이 자동으로 암호화 전달→접속 테스트→DB 목록 조회까지 진행한다(암호는 네게 오지 않는다). '할 수 없다'가 아니라 '입력해 주시면 제가 바로 연결을 진행한다'로 안내하라.";
export const INSTR_NO_FIND =
  '방금 이 PC를 스캔했다(레지스트리 설치 흔적 + 로컬 DB 포트 1433/1521/3306/5432). 설치된 시스템을 이 PC에서는 찾지 못했다.';
export const INSTR_NO_SCAN = '런처 스캔 미수행';
export const INSTR_SECRET =
  '이 값은 입력창이 자동으로 가려지고(●●●) 이 기기에서 암호화되어 런처에만 전달된다는 점을 한 줄로 안심시켜라. 값을 추측·생성하지 마라.';
export const INSTR_PLAIN = '값 자체를 추측하거나 대신 정하지 마라.';
export const INSTR_TONE =
  "인사·자기소개 없이 바로. 첫 질문이면 '네가 방금 이 PC에서 스캔한 내용'을 능동형으로 1줄 먼저 말하고(찾던 흐름을 이어가는 톤), 이어서 필요한 값을 청하라. 못 찾았으면 결과 선언('~없습니다') 대신 '서버 주소만 주시면 바로 연결해 드릴게요' 같은 능동 톤으로.";
export const INSTR_FREE =
  "너는 TESSEL 커넥터 에이전트다. 사용자가 이 대화로 접속 정보를 제공하면 시스템이 자동으로 암호화 전달→접속 테스트→DB 목록 조회까지 진행한다. 따라서 '직접 할 수 없다'가 아니라 '입력해 주시면 제가 바로 연결을 진행할게요'로 능동 안내하라. 단, 비밀번호 등 비밀값은 전용 마스킹 입력 차례에서만 받는다(그 차례에만 입력창이 가려지고 이 기기에서 암호화되어 런처로 전달). 지금 이 자유 대화창에는 비밀번호를 그대로 적어 달라고 요청하지 마라(서버주소·계정 등 비밀이 아닌 값은 대화로 받아도 된다). 자격 '값' 생성·추측은 금지. '[보안상 숨김]' 같은 표기를 답변에 쓰지 마라.";
export const FILES_ONLY_CONTENT = '첨부한 파일을 확인해 주세요.';

/**
 * The instruction for asking one field.
 * @param {{field: Field, pending: Field[], discovery: {count: number, evidence: string[]}|null,
 *   label: (ko: string) => string, placeholder: (ko: string) => string}} input
 */
export function askInstr({ field: f, pending, discovery, label, placeholder }) {
  const scan = discovery === null
    ? INSTR_NO_SCAN
    : discovery.count > 0
      ? `방금 이 PC를 스캔해 확인한 것: ${discovery.evidence.slice(0, EVIDENCE_SHOWN).join(' / ')}`
      : INSTR_NO_FIND;
  let task = `지금 할 일: 사용자에게 "${label(f.label)}" 값을 이 채팅 입력창에 입력해 달라고 너의 말로 1~2문장으로 요청하라.`;
  if (f.placeholder) task += ` 입력 예시로 ${placeholder(f.placeholder)} 를 안내해도 좋다.`;
  return [
    INSTR_ROLE,
    scan,
    `아직 받아야 할 값(순서대로): ${pending.map((p) => label(p.label)).join(', ')}`,
    task,
    f.secret ? INSTR_SECRET : INSTR_PLAIN,
    INSTR_TONE,
  ].join('\n');
}

/**
 * Chat messages as the assistant sees them: secrets only as their mask.
 * @param {Array<{role: 'agent'|'user', text: string, attachments?: string[]}>} messages
 */
export function chatMessages(messages) {
  return messages.map((m) => ({
    role: m.role === 'agent' ? 'assistant' : 'user',
    content: m.text || (m.attachments?.length ? FILES_ONLY_CONTENT : ''),
  }));
}

/** The actions of an answer: objects with a text type. @param {any} body */
export function answerActions(body) {
  const list = isObject(body) && Array.isArray(body.actions) ? body.actions : [];
  return list.filter((a) => isObject(a) && typeof a.type === 'string').map((a) => ({ type: a.type, ...(typeof a.url === 'string' ? { url: a.url } : {}) }));
}

/** A 2xx answer's non-blank reply, else ''. @param {{status: number, body: any}} r */
export function replyOf(r) {
  return r.status >= 200 && r.status < 300 && isObject(r.body) && typeof r.body.reply === 'string' && r.body.reply.trim() ? r.body.reply : '';
}

/** Whether a typed text is a question to the assistant rather than a value. @param {string} text */
export function isQuestion(text) {
  return text.trim().endsWith('?');
}

// ---- activation -----------------------------------------------------------------------------

/** @param {string} s @param {number} max */
const refPart = (s, max) => String(s ?? '').replace(/[^A-Za-z0-9_-]/g, '').slice(0, max);

/**
 * The connection reference: the connector key's safe characters (22 at most, "conn" when none),
 * "_", then the alias's (40 at most) or the time in base 36; 64 characters at most.
 * @param {string} key @param {string} alias @param {number} [now]
 */
export function connectionRef(key, alias, now = Date.now()) {
  const head = refPart(key, 22) || 'conn';
  const tail = refPart(alias, 40) || now.toString(36);
  return `${head}_${tail}`.slice(0, 64);
}

/**
 * The plaintext that is sealed for the launcher.
 * @param {{orgId: string, d: Descriptor, connectionRef: string, values: Record<string, string>}} input
 */
export function credentialPayload({ orgId, d, connectionRef: ref, values }) {
  /** @type {Record<string, any>} */
  // A prototype-free object carries every name as given ("__proto__" and "constructor" included).
  const fields = Object.create(null);
  for (const [name, value] of values) fields[name] = value;
  const p = { orgId, connectorKey: d.key, connectionRef: ref, engine: payloadEngine(d), fields };
  if (d.discover) p.discover = d.discover;
  if (d.guard) p.guard = d.guard;
  return JSON.stringify(p);
}

/** The offer's six members, or null when one is missing. @param {any} body */
export function offerOf(body) {
  if (!isObject(body)) return null;
  const { requestId, launcherNonce, bindingJwk, kemJwk, sigB64Url, exp } = body;
  if (!str(requestId) || !str(launcherNonce) || !isObject(bindingJwk) || !isObject(kemJwk) || !str(sigB64Url)) return null;
  if (!(typeof exp === 'number' && Number.isFinite(exp)) && !(typeof exp === 'string' && exp.trim())) return null;
  return { requestId, launcherNonce, bindingJwk, kemJwk, sigB64Url, exp: String(exp) };
}

/** Whether the offer's expiry (seconds) is past. @param {string} exp @param {number} [nowMs] */
export function offerExpired(exp, nowMs = Date.now()) {
  const e = Number(exp);
  return !Number.isFinite(e) || Math.floor(nowMs / 1000) > e;
}

const errorOf = (r) => (isObject(r.body) && typeof r.body.error === 'string' && r.body.error ? r.body.error : '');

/**
 * What a failed session answer tells the user, and whether to ask the launcher status again.
 * @param {{status: number, body: any}} r @returns {Message & {recheck?: boolean}}
 */
export function sessionFailure(r) {
  const e = errorOf(r);
  if (e === 'launcher_offline') return { key: 'connOfflineTitle', recheck: true };
  if (e === 'no_binding') return { key: 'connNoBindingTitle', recheck: true };
  if (e === 'launcher_outdated') return { key: 'connOutdatedBody', params: { v: str(r.body?.minVersion) } };
  if (r.status === 504 || e === 'relay_timeout') return { key: 'connErrTimeout' };
  return { key: 'connErrSession', params: { code: e || String(r.status) } };
}

/**
 * What a failed delivery tells the user.
 * @param {{status: number, body: any}} r @returns {Message & {recheck?: boolean}}
 */
export function deliveryFailure(r) {
  const e = errorOf(r);
  if (r.status === 504 || e === 'relay_timeout') return { key: 'connErrTimeout' };
  if (e === 'session_expired' || e === 'NONCE_EXPIRED') return { key: 'connErrExpired' };
  if (e === 'session_invalid' || e === 'NONCE_REPLAY') return { key: 'connErrReplay' };
  if (e === 'DECRYPT_FAIL') return { key: 'connErrDecrypt' };
  if (e === 'launcher_offline') return { key: 'connOfflineTitle', recheck: true };
  if (e === 'no_binding') return { key: 'connErrSession', params: { code: e }, recheck: true };
  return { key: 'connErrSession', params: { code: e || String(r.status) } };
}

/** @param {{status: number}} r */
export const ok2xx = (r) => r.status >= 200 && r.status < 300;

/** Whether the connector has a database or company-code field. @param {Descriptor} d */
export function hasChoiceFields(d) {
  return d.fields.some((f) => fieldClass(f.name) === 'database' || fieldClass(f.name) === 'company');
}

/**
 * The choices introspection offers: databases when a database field exists, companies when a
 * company-code field exists.
 * @param {Descriptor} d @param {any} body
 */
export function introspectChoices(d, body) {
  const b = isObject(body) ? body : {};
  const hasDb = d.fields.some((f) => fieldClass(f.name) === 'database');
  const hasCo = d.fields.some((f) => fieldClass(f.name) === 'company');
  const databases = hasDb && Array.isArray(b.databases) ? b.databases.filter((x) => typeof x === 'string' && x) : [];
  const companies = !hasCo || !Array.isArray(b.companyCodes)
    ? []
    : b.companyCodes
      .map((c) => (isObject(c) ? { code: str(c.code) || (typeof c.code === 'number' ? String(c.code) : ''), name: str(c.name) } : { code: typeof c === 'string' || typeof c === 'number' ? String(c) : '', name: '' }))
      .filter((c) => c.code);
  return { databases, companies };
}

/** A company option's text: the name with the code in parentheses, or the code. @param {{code: string, name: string}} c */
export function companyText(c) {
  return c.name ? `${c.name} (${c.code})` : c.code;
}

/** The values after a choice: into the first database and first company-code field, non-empty only. */
export function applyChoice(/** @type {Descriptor} */ d, /** @type {Values} */ values, /** @type {{db: string, company: string}} */ choice) {
  const next = new Map(values);
  const db = d.fields.find((f) => fieldClass(f.name) === 'database');
  const co = d.fields.find((f) => fieldClass(f.name) === 'company');
  if (db && choice.db) next.set(db.name, choice.db);
  if (co && choice.company) next.set(co.name, choice.company);
  return next;
}

/** Values without the secret fields. @param {Descriptor} d @param {Values} values */
export function withoutSecrets(d, values) {
  const secret = new Set(d.fields.filter((f) => f.secret).map((f) => f.name));
  return new Map([...values].filter(([k]) => !secret.has(k)));
}

// ---- palette --------------------------------------------------------------------------------

/** A connector's tile: the key's first character in upper case. @param {string} key */
export function tileOf(key) {
  const first = [...String(key ?? '')][0];
  return first ? first.toUpperCase() : '?';
}

/** Whether a catalog status means the connector is not offered yet. @param {string|undefined} status */
export function isPending(status) {
  return status === 'coming_soon' || status === 'preparing';
}

/**
 * The chips of one node: the first three grants and the count of the rest.
 * @template {{deptId: string}} G
 * @param {G[]} grants @param {string} deptId
 */
export function chipLayout(grants, deptId, limit = CHIP_LIMIT) {
  const mine = grants.filter((g) => g.deptId === deptId);
  return { shown: mine.slice(0, limit), more: Math.max(0, mine.length - limit) };
}

/**
 * The palette's sections from the collections.
 * @param {{catalog: Descriptor[], connections: Array<{connectorKey: string, connectionRef: string, status: string}>}} data
 */
export function paletteSections({ catalog, connections }) {
  const active = connections.filter((c) => c.status === 'active');
  const activeKeys = new Set(active.map((c) => c.connectorKey));
  return { active, rest: catalog.filter((d) => !activeKeys.has(d.key)) };
}
