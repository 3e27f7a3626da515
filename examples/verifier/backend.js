// A stand-in verifier backend: the realtime channel (socket.io on WebSocket),
// the status-report endpoint, the deep-link payload endpoint and the flow page
// that drives every bridge action of the SDK. It listens on 127.0.0.1 only.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const { Server } = require('socket.io');
const { verifyRegistrationResponse, verifyAuthenticationResponse } = require('@simplewebauthn/server');

// The relying party of the verifier's passkeys. A host app declares it (as a
// phone app declares its associated domains); the SDK then writes its origin
// into the client data, and the checks below insist on it.
const RP_ID = 'localhost';
const RP_ORIGIN = 'https://' + RP_ID;
const FLOW_PAGE = fs.readFileSync(path.join(__dirname, 'flow.html'), 'utf8');
const RETURN_PAGE = fs.readFileSync(path.join(__dirname, 'return.html'), 'utf8');

// How each kind of session ends, and what the backend does on "started".
//   success: the page runs every action and posts "success"; "started" is
//            answered with an "auth_req_id" on the realtime channel.
//   reset:   "started" is answered with the status "205"; the page runs nothing.
//   failure: the page runs a few actions and posts "failure".
//   handoff: the page asks whether the outside identity app (UAE PASS) is
//            installed and hands the user to it with its "uaepass" link; the
//            app's return brings the session back to the return page, of the
//            flow's own origin, which posts "success". "started" is answered
//            as in success.
const SCENARIOS = ['success', 'reset', 'failure', 'handoff'];
const CIPHERS = { 'aes-256': 32, 'aes-128': 16, plain: 0 };

const rand = (n) => crypto.randomBytes(n);
const b64 = (bytes) => Buffer.from(bytes).toString('base64');
const indexObject = (bytes) => Object.fromEntries([...bytes].map((b, i) => [String(i), b]));

/// An RSA key pair whose public half is base64 PKCS #1 DER, the form the SDK imports.
function rsaKeyPair() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('rsa', { modulusLength: 2048 });
  return { publicB64: b64(publicKey.export({ type: 'pkcs1', format: 'der' })), privateKey };
}

function oaepDecrypt(privateKey, base64Text) {
  return crypto.privateDecrypt(
    { key: privateKey, padding: crypto.constants.RSA_PKCS1_OAEP_PADDING, oaepHash: 'sha1' },
    Buffer.from(base64Text, 'base64'));
}

/// AES-ECB with PKCS #7, the session payload's cipher; the key size picks the variant.
function aesEncrypt(key, text) {
  const cipher = crypto.createCipheriv(`aes-${key.length * 8}-ecb`, key, null);
  return Buffer.concat([cipher.update(text, 'utf8'), cipher.final()]).toString('base64');
}

class Session {
  constructor(verifier, options) {
    const scenario = options.scenario || 'success';
    const cipher = options.cipher || 'aes-256';
    if (!SCENARIOS.includes(scenario)) throw new Error('unknown scenario ' + scenario);
    if (!(cipher in CIPHERS)) throw new Error('unknown cipher ' + cipher);
    this.verifier = verifier;
    this.id = crypto.randomUUID();
    this.requestId = 'req-' + rand(8).toString('hex');
    this.scenario = scenario;
    this.cipher = cipher;
    this.pushToken = options.pushToken || 'demo-push-' + rand(4).toString('hex');
    this.holdMs = options.holdMs || 0;
    this.authReqId = 'auth-' + rand(6).toString('hex');
    this.reports = [];      // {status, statusType, at}
    this.channel = [];      // {event, at, detail}
    this.answers = [];      // {action, args, answer, ok, note, at}
    this.pageRequests = []; // times of the flow page's requests
    this.pageTimings = null;
    this.pageMarks = [];    // {action, mark}: what the page showed beside each answer
    this.finished = null;   // what the page posted last
    this.handOffs = [];     // {link, at}: the hand-offs the flow page started
    this.returns = [];      // {outcome, at}: loads of the return page
    this.biometricKeys = rsaKeyPair();
    this.bindingKeys = rsaKeyPair();
    this.fido = {};
    this.socket = null;

    const base = verifier.baseUrl;
    const pad = (text) => (options.pad ? '  \n ' + text + ' \t\n' : text);
    const data = { action: `${base}/flow/${this.id}`, socket: { url: pad(base), requestId: pad(this.requestId) } };
    const keyBytes = CIPHERS[cipher] ? rand(CIPHERS[cipher]) : null;
    // The key travels without its "=" padding when asked, as some hosts keep it.
    this.key = keyBytes ? (options.unpaddedKey ? b64(keyBytes).replace(/=+$/, '') : b64(keyBytes)) : null;
    this.payload = keyBytes
      ? { id: 'kx_auth', isEncrypted: 1, data: aesEncrypt(keyBytes, JSON.stringify(data)) }
      : { id: 'kx_auth', isEncrypted: 0, data };
  }

  /// The arguments of each action the page posts, in order.
  plan() {
    if (!this.planned) this.planned = this.makePlan();
    return this.planned;
  }

  makePlan() {
    const base = this.verifier.baseUrl;
    this.fido.registerChallenge = rand(32);
    this.fido.userId = rand(16);
    this.fido.signChallenge = rand(32);
    this.bindingChallenge = rand(32);
    this.biometricChallenge = rand(32);
    const all = [
      ['isEventSupported', {}],
      ['getCurrentNetwork', {}],
      ['readDeviceDetails', {}],
      ['getFcmToken', {}],
      ['copyToClipboard', { text: 'TavrinVerify demo ' + this.requestId }],
      ['isCustomSchemeRegisteredOnApp', { scheme: 'uaepass', host: 'open' }],
      ['loadSekuraSessionUrl', { url: `${base}/sekura/${this.id}` }],
      ['registerSilentBinding', { remotePublicKey: this.bindingKeys.publicB64 }],
      ['verifySilentBinding', { challenge: b64(this.bindingChallenge) }],
      ['registerBiometric', { publicKey: this.biometricKeys.publicB64, credentialId: 'bio-' + this.requestId }],
      ['checkBiometric', {}],
      ['verifyBiometric', { challenge: b64(this.biometricChallenge) }],
      ['isJsFidoSupported', {}],
      ['registerFido', { params: { publicKey: {
        challenge: indexObject(this.fido.registerChallenge),
        rp: { id: RP_ID, name: 'TavrinVerify demo' },
        user: { id: indexObject(this.fido.userId), name: 'demo-user', displayName: 'Demo User' },
        pubKeyCredParams: [{ type: 'public-key', alg: '-7' }, { type: 'public-key', alg: '-257' }],
      } } }],
      ['signFido', null], // built once "registerFido" has answered
      ['registerIproov', { streamingUrl: 'wss://face.example/stream', token: 'reg-' + this.requestId }],
      ['verifyIproov', { streamingUrl: 'wss://face.example/stream', token: 'ver-' + this.requestId }],
      ['registerAshield', { authTransactionId: 'auth-tx-1', regTransactionId: 'reg-tx-1' }],
      ['authenticateAshield', { authTransactionId: 'auth-tx-2', regTransactionId: 'reg-tx-2' }],
    ];
    const kept = {
      success: all.map(([a]) => a),
      failure: ['isEventSupported', 'getFcmToken', 'readDeviceDetails'],
      handoff: ['isEventSupported', 'isCustomSchemeRegisteredOnApp'],
      reset: [],
    }[this.scenario];
    const steps = all.filter(([a]) => kept.includes(a));
    const ending = { success: 'success', failure: 'failure', handoff: 'success', reset: null }[this.scenario];
    const plan = { session: this.id, steps: steps.map(([action, args]) => ({ action, args })), ending, holdMs: this.holdMs };
    if (this.scenario === 'handoff') plan.handOff = this.handOffLink();
    return plan;
  }

  /// The outside identity app's link, as a verifier's page builds it: the
  /// app returns to one of the two pages when its user is done.
  handOffLink() {
    const page = (outcome) => `${this.verifier.baseUrl}/flow/${this.id}/return?outcome=${outcome}`;
    const q = new URLSearchParams({ successurl: page('success'), failureurl: page('failure'), lang: 'en' });
    return `uaepass://digitalid/auth?${q}`;
  }

  /// Args that depend on an earlier answer.
  argsFor(action) {
    if (action === 'signFido') {
      if (!this.fido.credentialId) return { error: 'no passkey was registered' };
      return { params: { publicKey: {
        challenge: indexObject(this.fido.signChallenge),
        rpId: RP_ID,
        allowCredentials: [{ type: 'public-key', id: indexObject(Buffer.from(this.fido.credentialId, 'base64url')) }],
      } } };
    }
    return { error: 'no such action' };
  }

  /// Checks one answer the page received; {ok: true|false|null, note}. null: shown, not judged.
  async check(action, answer) {
    const a = answer && typeof answer === 'object' ? answer : {};
    const dev = a.device && a.device.platform === 'ios' && typeof a.device.id === 'string';
    switch (action) {
      case 'isEventSupported':
        return verdict(a.success === true && Array.isArray(a.supportedEvents) && a.supportedEvents.length === 21,
          `${(a.supportedEvents || []).length} actions supported`);
      case 'getCurrentNetwork':
        return verdict(typeof a.connectivity === 'string' && dev, `connectivity "${a.connectivity}"` + (a.success ? '' : ' (no Wi-Fi or mobile path)'));
      case 'readDeviceDetails': {
        const loc = a.location && typeof a.location === 'object' ? `at ${a.location.lat}, ${a.location.long}` : 'no position';
        const t = a.time && typeof a.time.time === 'string' && /Z$/.test(a.time.time);
        return verdict(a.success === true && t && a.device && typeof a.device.model === 'string',
          `${loc}; clock ${a.time && a.time.time}; ${a.device && a.device.model}`);
      }
      case 'getFcmToken':
        return verdict(a.pushToken === this.pushToken && a.pushType === 'firebase' && dev, `push token "${a.pushToken}"`);
      case 'copyToClipboard':
        return verdict(a.success === true, 'text copied to the clipboard', 'copy refused: ' + JSON.stringify(a));
      case 'isCustomSchemeRegisteredOnApp':
        // Before a hand-off the outside app must be there (the runner installed its stand-in).
        return verdict(a.success === true && typeof a.isRegistered === 'boolean'
          && (this.scenario !== 'handoff' || a.isRegistered === true),
        `uaepass:// ${a.isRegistered ? 'has' : 'has no'} handler app`);
      case 'loadSekuraSessionUrl': {
        const r = a.result || {};
        return verdict(a.success === true && r.status_code === 200 && r.data === this.sekuraBody() && dev,
          `HTTP ${r.status_code}, body as served`);
      }
      case 'registerSilentBinding': {
        if (a.success !== true) return verdict(false, a.message || 'refused');
        try {
          this.bindingHash = oaepDecrypt(this.bindingKeys.privateKey, a.encryptedDeviceId).toString('utf8');
        } catch (e) {
          return verdict(false, 'ciphertext does not decrypt: ' + e.message);
        }
        return verdict(/^[A-Za-z0-9+/]{43}=$/.test(this.bindingHash) && dev,
          `device id hash decrypted with the backend key: ${this.bindingHash.slice(0, 10)}…`);
      }
      case 'verifySilentBinding': {
        if (!this.bindingHash) return verdict(false, 'no binding registered');
        const raw = Buffer.from(this.bindingHash, 'base64');
        const want = crypto.createHash('sha256').update(Buffer.concat([this.bindingChallenge, raw])).digest('base64');
        return verdict(a.success === true && a.challengeHash === want && a.keyHashFirst6 === b64(raw.subarray(0, 6)),
          'challenge hash matches the registered binding');
      }
      case 'registerBiometric':
        return verdict(a.success === true && Array.isArray(a.errorCodes) && a.errorCodes.length === 0, `prompt: "${a.message}"`);
      case 'checkBiometric':
        return verdict(a.registered === true && JSON.stringify(a.credentialIds) === JSON.stringify(['bio-' + this.requestId]),
          `registered, credential ${(a.credentialIds || []).join(', ')}`);
      case 'verifyBiometric': {
        if (a.success !== true || !a.encryptedChallenge) return verdict(false, a.message || 'refused');
        let plain;
        try { plain = oaepDecrypt(this.biometricKeys.privateKey, a.encryptedChallenge); } catch (e) {
          return verdict(false, 'challenge does not decrypt: ' + e.message);
        }
        return verdict(plain.equals(this.biometricChallenge) && a.credentialId === 'bio-' + this.requestId,
          'challenge decrypted with the page key');
      }
      case 'isJsFidoSupported':
        return verdict(a.success === true && a.isSupported === false, 'answered "not supported", as on the phone',
          'unexpected answer ' + JSON.stringify(a));
      case 'registerFido': {
        if (a.success !== true || !a.data) return verdict(false, a.message || 'no credential');
        const origin = clientDataOrigin(a.data);
        if (origin !== RP_ORIGIN) return verdict(false, `client data origin ${origin}, expected ${RP_ORIGIN}`);
        try {
          const r = await verifyRegistrationResponse({
            response: a.data, expectedChallenge: this.fido.registerChallenge.toString('base64url'),
            expectedOrigin: RP_ORIGIN, expectedRPID: RP_ID, requireUserVerification: true,
          });
          if (!r.verified) return verdict(false, 'relying party refused the registration');
          this.fido.credential = r.registrationInfo.credential;
          this.fido.credentialId = r.registrationInfo.credential.id;
          return verdict(true, `passkey verified by the relying party (${a.data.authenticatorAttachment}, origin ${origin})`);
        } catch (e) {
          return verdict(false, 'relying party: ' + e.message);
        }
      }
      case 'signFido': {
        if (a.success !== true || !a.data || !this.fido.credential) return verdict(false, a.message || 'no assertion');
        const origin = clientDataOrigin(a.data);
        if (origin !== RP_ORIGIN) return verdict(false, `client data origin ${origin}, expected ${RP_ORIGIN}`);
        try {
          const r = await verifyAuthenticationResponse({
            response: a.data, expectedChallenge: this.fido.signChallenge.toString('base64url'),
            expectedOrigin: RP_ORIGIN, expectedRPID: RP_ID, credential: this.fido.credential, requireUserVerification: true,
          });
          return verdict(r.verified, r.verified ? `signature verified, counter ${r.authenticationInfo.newCounter}` : 'signature refused');
        } catch (e) {
          return verdict(false, 'relying party: ' + e.message);
        }
      }
      case 'registerIproov':
      case 'verifyIproov':
        return verdict(a.success === true && a.message === 'Iproov Successful' && a.error === '', 'face verification succeeded',
          `face verification did not succeed: success ${a.success}, message ${JSON.stringify(a.message)}, error ${JSON.stringify(a.error)}`);
      case 'registerAshield':
      case 'authenticateAshield':
        return verdict(a.success === false && JSON.stringify(a.errorCodes) === '["platformNotSupported"]',
          'not supported on this platform, as expected', 'unexpected answer ' + JSON.stringify(a));
      default:
        return verdict(false, 'unexpected action');
    }
  }

  sekuraBody() { return JSON.stringify({ sessionUrl: 'https://sekura.example/s/' + this.id }); }

  /// The backend's answer to a status report, sent over the realtime channel.
  onStatusReport(status) {
    if (status !== '201' || !this.socket) return;
    if (this.scenario === 'success' || this.scenario === 'handoff') this.emit({ auth_req_id: this.authReqId });
    else if (this.scenario === 'reset') this.emit({ status: '205' });
  }

  emit(message) {
    this.channel.push({ event: 'sent', at: Date.now(), detail: message });
    this.socket.emit(this.requestId, message);
  }
}

/// What the backend made of an answer. `note` says what a good answer showed;
/// a fixed note ("face verification succeeded") would misread a bad answer, so
/// such checks give `failNote` for that case.
function verdict(ok, note, failNote) { return { ok: Boolean(ok), note: ok || failNote === undefined ? note : failNote }; }

/// The "origin" of a credential's client data (base64url JSON), or null.
function clientDataOrigin(data) {
  try {
    return JSON.parse(Buffer.from(data.response.clientDataJSON, 'base64url').toString('utf8')).origin;
  } catch {
    return null;
  }
}

class Verifier {
  constructor() {
    this.rpId = RP_ID;
    this.sessions = new Map();
    this.transactions = new Map();
    this.log = [];
  }

  async start(port = 0) {
    this.server = http.createServer((req, res) => this.route(req, res).catch((e) => {
      send(res, 500, { error: String(e && e.message) });
    }));
    this.io = new Server(this.server, { transports: ['websocket'], perMessageDeflate: true });
    this.io.on('connection', (socket) => this.onSocket(socket));
    await new Promise((resolve) => this.server.listen(port, '127.0.0.1', resolve));
    this.baseUrl = `http://127.0.0.1:${this.server.address().port}`;
    return this;
  }

  close() {
    return new Promise((resolve) => { this.io.close(); this.server.close(() => resolve()); });
  }

  newSession(options = {}) {
    const s = new Session(this, options);
    this.sessions.set(s.id, s);
    return s;
  }

  /// A deep link whose fetch yields the session's payload.
  deepLinkFor(session) {
    const tx = { id: 'tx-' + rand(4).toString('hex'), realm: 'realm-demo', token: rand(16).toString('hex'), session, fetches: [] };
    this.transactions.set(tx.id, tx);
    const q = new URLSearchParams({ base_url: `${this.baseUrl}/transactions`, action_token: tx.token, id: tx.id, realm_id: tx.realm });
    return { url: `https://verify.example/deeplink?${q}`, transaction: tx };
  }

  bySession(requestId) {
    for (const s of this.sessions.values()) if (s.requestId === requestId) return s;
    return null;
  }

  onSocket(socket) {
    const code = socket.handshake.headers.chatcode;
    const s = typeof code === 'string' ? this.bySession(code) : null;
    if (!s) { socket.disconnect(true); return; }
    s.socket = socket;
    s.channel.push({ event: 'connect', at: Date.now(), detail: { chatcode: code } });
    socket.on('disconnect', (reason) => s.channel.push({ event: 'disconnect', at: Date.now(), detail: reason }));
  }

  async route(req, res) {
    const url = new URL(req.url, this.baseUrl);
    const parts = url.pathname.split('/').filter(Boolean);
    const body = req.method === 'POST' ? await readBody(req) : null;

    if (req.method === 'POST' && url.pathname === '/status') {
      const s = this.bySession(url.searchParams.get('key') || '');
      if (!s) return send(res, 404, { error: 'unknown session' });
      let status = null;
      try { status = JSON.parse(body).status; } catch { /* recorded as null */ }
      s.reports.push({ status, statusType: typeof status, contentType: req.headers['content-type'], at: Date.now() });
      send(res, 200, {});
      setImmediate(() => s.onStatusReport(status));
      return;
    }
    if (req.method === 'GET' && parts[0] === 'transactions' && parts.length === 3) {
      const tx = this.transactions.get(parts[1]);
      const auth = req.headers.authorization || '';
      if (tx) tx.fetches.push({ at: Date.now(), authorized: auth === 'Bearer ' + tx.token, realm: parts[2] });
      if (!tx || parts[2] !== tx.realm) return send(res, 404, { error: 'unknown transaction' });
      if (auth !== 'Bearer ' + tx.token) return send(res, 401, { error: 'bad token' });
      return send(res, 200, tx.session.payload);
    }
    const s = parts[0] === 'flow' || parts[0] === 'sekura' ? this.sessions.get(parts[1]) : null;
    if (parts[0] === 'sekura' && s && req.method === 'GET') return send(res, 200, s.sekuraBody(), 'text/plain');
    if (parts[0] !== 'flow' || !s) return send(res, 404, { error: 'not found' });

    s.pageRequests.push(Date.now());
    const sub = parts[2] || '';
    if (req.method === 'GET' && sub === '') return send(res, 200, FLOW_PAGE, 'text/html; charset=utf-8');
    if (req.method === 'GET' && sub === 'plan') return send(res, 200, s.plan());
    if (req.method === 'GET' && sub === 'args') return send(res, 200, s.argsFor(url.searchParams.get('action')));
    if (req.method === 'GET' && sub === 'return') {
      s.returns.push({ outcome: url.searchParams.get('outcome'), at: Date.now() });
      return send(res, 200, RETURN_PAGE, 'text/html; charset=utf-8');
    }
    if (req.method === 'POST' && sub === 'handoff') {
      const h = JSON.parse(body);
      s.pageTimings = h.timings;
      if (Array.isArray(h.marks)) s.pageMarks = h.marks;
      s.handOffs.push({ link: h.link, at: Date.now() });
      if (this.onProgress) this.onProgress(s);
      return send(res, 200, {});
    }
    if (req.method === 'POST' && sub === 'answer') {
      const { action, args, answer } = JSON.parse(body);
      const v = await s.check(action, answer);
      s.answers.push({ action, args, answer, ok: v.ok, note: v.note, at: Date.now() });
      if (this.onProgress) this.onProgress(s);
      return send(res, 200, v);
    }
    if (req.method === 'POST' && sub === 'finish') {
      const f = JSON.parse(body);
      // The return page after a hand-off has no timings nor marks: the flow page's stay.
      if (f.timings) s.pageTimings = f.timings;
      if (Array.isArray(f.marks)) s.pageMarks = f.marks;
      s.finished = f.ending;
      if (this.onFinish) await this.onFinish(s);
      return send(res, 200, {});
    }
    return send(res, 404, { error: 'not found' });
  }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function send(res, code, body, type = 'application/json') {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(code, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(text), 'Cache-Control': 'no-store' });
  res.end(text);
}

module.exports = { Verifier, SCENARIOS, CIPHERS, RP_ID };
