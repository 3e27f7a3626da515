#!/usr/bin/env node
// The demo: starts the verifier on 127.0.0.1, makes a session payload
// (AES-encrypted with a fresh key), runs the demo host through the session
// and prints what each side saw. Exits 0 only when the session went as it
// should.
'use strict';
const fs = require('fs');
const path = require('path');
// The verifier (./backend) needs the npm packages: it is loaded once the
// arguments are read, so that --help works before anything is installed.

const HELP = `usage: ./run demo [options] [demo-host options]

Runs one whole verification session: the verifier's page drives every bridge
action of the SDK inside the demo host's session window, the backend answers
on the realtime channel, and a summary of what each side saw is printed.

options:
  --scenario NAME     success (default): every action, then "success";
                      reset: the backend answers "started" with "205";
                      failure: a few actions, then "failure";
                      handoff: the page hands the user to an outside identity
                      app (a stand-in for the UAE PASS app: a desktop entry for
                      "uaepass" links that opens the link's return link with
                      gio open); the desktop starts the host again with that
                      link through the host's return-link entry
                      (examples/demo-host/com.tavrin.demo.desktop,
                      x-scheme-handler/com.tavrin.demo), the second start hands
                      it to the running host over D-Bus, and the session ends
                      on the verifier's return page
  --cipher NAME       aes-256 (default), aes-128 or plain payload
  --pad               pad the socket URL and request id with blanks
  --deeplink          start from a deep link whose transaction payload is fetched
  --screenshots DIR   save PNGs of the session window mid-flow and at its summary
                      (handoff: once handed off, and the return page)
  --hold-ms N         how long the page shows its summary before it ends (default 2500)
  --host PATH         the demo host program (default build/examples/tavrin_demo)
  --bundle-id ID      the host's bundle identifier, whose lower-case form is
                      the scheme of its return links (default com.tavrin.demo;
                      the minimal host's is com.example.minimalhost); used by
                      the handoff scenario
  --verbose           print the SDK's console lines as they come
  -h, --help          this text

The host gets --timeout-s 90; one still running 5 s after its --timeout-s
is stopped, and the run fails saying so.
Any other argument goes to the demo host (for example --timeout-s 30, or
--authenticators system for the desktop's own device-owner prompt, polkit and
fprintd, and passkeys in the keyring, in place of the simulated ones).
The demo host declares the verifier's passkey relying party (--rp-id localhost),
as an app associated with the verifier's domain does.
Without a display the session window runs on a private Xvfb server. The host
runs with fresh XDG folders and on a private D-Bus session bus (the desktop's
own only for --authenticators system on a real display, whose keyring is there).`;

function parse(argv) {
  const o = { scenario: 'success', cipher: 'aes-256', holdMs: 2500, extraArgs: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(a + ' needs a value');
      return argv[++i];
    };
    if (a === '-h' || a === '--help') o.help = true;
    else if (a === '--scenario') o.scenario = value();
    else if (a === '--cipher') o.cipher = value();
    else if (a === '--pad') o.pad = true;
    else if (a === '--deeplink') o.deeplink = true;
    else if (a === '--screenshots') o.screenshots = path.resolve(value());
    else if (a === '--hold-ms') o.holdMs = Number(value());
    else if (a === '--host') o.host = path.resolve(value());
    else if (a === '--bundle-id') o.bundleId = value();
    else if (a === '--verbose') o.verbose = true;
    else o.extraArgs.push(a);
  }
  if (!Number.isFinite(o.holdMs) || o.holdMs < 0) throw new Error('--hold-ms takes a number of milliseconds');
  return o;
}

function checkChoices(o, { SCENARIOS, CIPHERS }) {
  if (!SCENARIOS.includes(o.scenario)) throw new Error('--scenario is one of ' + SCENARIOS.join(', '));
  if (!(o.cipher in CIPHERS)) throw new Error('--cipher is one of ' + Object.keys(CIPHERS).join(', '));
}

function loadVerifier() {
  try {
    return require('./backend');
  } catch (e) {
    if (e.code !== 'MODULE_NOT_FOUND') throw e;
    throw new Error(`The verifier's npm packages are not installed (${e.message.split('\n')[0]}): ` +
      `./run demo installs them, or npm ci in ${__dirname}.`);
  }
}

const quote = (s) => (/^[\w@%+=:,./-]+$/.test(s) ? s : `'${s.replace(/'/g, `'\\''`)}'`);

function summary({ session, host, deepLink, outsideApp, problems, shots, logFile }) {
  const out = [];
  const line = (s = '') => out.push(s);
  const label = { 'aes-256': 'AES-256 encrypted', 'aes-128': 'AES-128 encrypted', plain: 'plain' }[session.cipher];
  line('');
  line(`== TavrinVerify demo: ${session.scenario} session ${session.requestId} (${label} payload) ==`);
  line('');
  line('Actions the page posted, with what it made of each answer:');
  if (session.answers.length === 0) line('  (none: the page runs no action in this session)');
  for (const a of session.answers) line(`  ${a.ok ? 'ok  ' : 'FAIL'} ${a.action.padEnd(30)} ${a.note}`);
  if (session.finished) line(`  then  ${session.finished.padEnd(29)} (posted; no answer expected)`);
  line('');
  line('Host callbacks, in order:');
  for (const c of host.callbacks) {
    const detail = c.callback === 'onResultWithReqId' ? `reqId ${c.reqId}, authReqId ${c.authReqId}`
      : c.callback === 'onClosedWithReason' ? c.reason
        : c.callback === 'onErrorWithError' ? c.error
          : c.callback === 'onTransactionRequestWithPayload' ? 'payload fetched from the deep link' : '';
    line(`  ${c.callback.padEnd(32)} ${detail}`);
  }
  if (host.callbacks.length === 0) line('  (none)');
  line('');
  const names = { 201: 'started', 200: 'completed', 205: 'reset', 403: 'user closed' };
  line('Status reports the backend received: ' +
    (session.reports.map((r) => `${r.status} (${names[r.status] || '?'})`).join(', ') || 'none'));
  const ch = session.channel.map((c) => c.event === 'connect' ? `connected with chatcode "${c.detail.chatcode}"`
    : c.event === 'sent' ? `sent ${JSON.stringify(c.detail)}` : `closed (${c.detail})`);
  line('Realtime channel: ' + (ch.join(', then ') || 'never connected'));
  if (deepLink) line(`Deep link: ${deepLink.transaction.fetches.length} payload fetch(es) with the bearer token`);
  if (outsideApp) {
    line('Hand-off:');
    for (const a of outsideApp) {
      line(`  the outside app got a "${a.scheme}" link; it opened its "successurl" with gio open `
        + `(${a.gioStatus === 0 ? 'ok' : 'failed: ' + (a.gioError || a.error || a.gioStatus)}):`);
      line(`    ${a.successurl}`);
    }
    if (outsideApp.length === 0) line('  the outside app was never started');
    line('  return page loads: ' + (session.returns.map((r) => r.outcome).join(', ') || 'none'));
  }
  line('');
  // Timed where the backend sees the session, which needs nothing of the
  // host: the runner hands the host its push (or deep link) on its command
  // line as it starts it. A host that writes the SDK's debug lines also shows
  // when the push entered the SDK.
  const push = host.console.find((c) => c.line.startsWith('on push received data'));
  const firstPage = session.pageRequests[0];
  const connected = session.channel.find((c) => c.event === 'connect');
  const started = session.reports.find((r) => r.status === '201');
  const time = (label, ms) => line(`  ${label.padEnd(46)} ${ms === null ? 'n/a' : ms + ' ms'}`);
  const sinceStart = (at) => (at ? at - host.started : null);
  line(`Times, from the host's start (the ${deepLink ? 'deep link' : 'push'} on its command line):`);
  time('realtime channel connected', sinceStart(connected && connected.at));
  time('"started" report at the backend', sinceStart(started && started.at));
  time('the flow page\'s first request', sinceStart(firstPage));
  if (push && firstPage) time('push entry to that request (host debug line)', firstPage - push.at);
  time('the page\'s first post to its last answer',
    session.pageTimings ? session.pageTimings.firstPostToLastAnswerMs : null);
  time('whole host run', host.ended - host.started);
  line('');
  line(`Host log (SDK console lines and callbacks): ${logFile}`);
  for (const s of shots.sort()) line(`Screenshot: ${s}`);
  line('');
  if (problems.length === 0) line('RESULT: the session completed as it should.');
  else {
    line('RESULT: the session did NOT complete as it should:');
    for (const p of problems) line('  - ' + p);
    const tail = host.stderr.slice(-15);
    if (tail.length) { line('Last lines the host wrote on stderr:'); for (const t of tail) line('  ' + t); }
  }
  return out.join('\n');
}

async function main() {
  let o;
  try { o = parse(process.argv.slice(2)); } catch (e) {
    console.error(e.message + '\n\n' + HELP);
    return 2;
  }
  if (o.help) { console.log(HELP); return 0; }
  let backend;
  try { backend = loadVerifier(); } catch (e) {
    console.error(e.message);
    return 1;
  }
  try { checkChoices(o, backend); } catch (e) {
    console.error(e.message + '\n\n' + HELP);
    return 2;
  }
  const { hostEnvironment, startXvfb, runSession } = require('./session');
  const root = path.resolve(__dirname, '..', '..');
  const hostPath = o.host || path.join(root, 'build', 'examples', 'tavrin_demo');
  if (!fs.existsSync(hostPath)) { console.error('The demo host is not built: ' + hostPath); return 1; }
  const workDir = path.join(root, 'build', 'demo');
  fs.mkdirSync(workDir, { recursive: true });
  if (o.screenshots) fs.mkdirSync(o.screenshots, { recursive: true });

  let xvfb = null;
  let display = process.env.DISPLAY || null;
  if (!display && !process.env.WAYLAND_DISPLAY) {
    xvfb = await startXvfb();
    display = xvfb.display;
    console.log(`No display: the session window runs on a private X server (${display}).`);
  }
  const env = hostEnvironment(Boolean(xvfb));
  if (env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS) {
    console.log('The web engine\'s sandbox cannot start here; the demo page runs without it.');
  }
  const verifier = await new backend.Verifier().start(0);
  console.log(`Verifier listening on ${verifier.baseUrl}`);
  try {
    const outcome = await runSession(verifier, hostPath, {
      scenario: o.scenario, cipher: o.cipher, pad: o.pad, deeplink: o.deeplink, holdMs: o.holdMs,
      display, env, screenshots: o.screenshots, extraArgs: o.extraArgs, workDir, verbose: o.verbose,
      bundleId: o.bundleId, virtualDisplay: Boolean(xvfb),
      onCommand: (cmd) => console.log('Running: ' + cmd.map(quote).join(' ')),
    });
    if (o.verbose) for (const c of outcome.host.console) console.log('  | ' + c.line);
    console.log(summary(outcome));
    return outcome.problems.length === 0 ? 0 : 1;
  } finally {
    await verifier.close();
    if (xvfb) xvfb.stop();
  }
}

if (require.main === module) {
  main().then((code) => process.exit(code), (e) => { console.error(e); process.exit(1); });
}

module.exports = { summary };
