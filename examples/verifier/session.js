// Runs the demo host through one session against the verifier, collects what
// each side saw, and judges it.
'use strict';
const { spawn, spawnSync, execFile } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');

/// A private X server for hosts that have no display; {display, stop()}.
function startXvfb() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let text = '';
    x.on('error', reject);
    x.on('exit', (code) => reject(new Error('Xvfb ended with ' + code)));
    x.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve({ display: ':' + text.trim(), stop: () => x.kill('SIGTERM') });
    });
  });
}

/// What the host's environment needs on a virtual X server: software drawing
/// without OpenGL (GDK would otherwise set GL up just to pick its visual;
/// without GL, WebKit also hands the page's pictures over in a way Xvfb
/// shows), X11, no accessibility bus. And where WebKit's bubblewrap sandbox cannot
/// start (root in a container without user namespaces), the web process runs
/// without it; the demo only ever loads the local verifier's page.
function hostEnvironment(virtualDisplay) {
  const env = {};
  if (virtualDisplay) {
    Object.assign(env, { GDK_BACKEND: 'x11', GSK_RENDERER: 'cairo', GDK_DEBUG: 'gl-disable', GTK_A11Y: 'none',
      NO_AT_BRIDGE: '1', LIBGL_ALWAYS_SOFTWARE: '1' });
  }
  const probe = spawnSync('bwrap', ['--ro-bind', '/', '/', '--unshare-all', 'true'], { stdio: 'ignore' });
  if (probe.status !== 0) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  return env;
}

/// A private D-Bus session bus; {address, stop()}. A host app registers its
/// bundle identifier there, where a second start with a return link finds it.
function startSessionBus() {
  return new Promise((resolve, reject) => {
    const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
    let text = '';
    bus.on('error', reject);
    bus.on('exit', (code) => reject(new Error('dbus-daemon ended with ' + code)));
    bus.stdout.on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve({ address: text.trim(), stop: () => bus.kill('SIGTERM') });
    });
  });
}

/// A value of a desktop entry's Exec key: each argument quoted where it
/// needs it, by freedesktop.org's desktop entry rules.
function execLine(args) {
  const quoted = args.map((a) => (/^[\w@+=:,./-]+$/.test(a) ? a : `"${a.replace(/(["`$\\])/g, '\\$1')}"`));
  // The key's own escapes: a backslash doubled; "%" is a field code.
  return quoted.join(' ').replace(/\\/g, '\\\\').replace(/%/g, '%%');
}

/// The scheme of an app's return links: its bundle identifier in lower case,
/// as the SDK writes it and as the desktop looks scheme handlers up.
const returnScheme = (bundleId) => bundleId.toLowerCase();

/// The desktop a hand-off needs, in the host's fresh XDG folders: the host's
/// own entry for its return links (x-scheme-handler/<bundle id in lower
/// case>), that of the outside app's stand-in for "uaepass" links, and
/// mimeapps.list making each the default handler, as `gio mime` would. The
/// host's entry is the one its example ships (examples/*/<bundle id>.desktop,
/// its program made the absolute path) or, for another host, one written for
/// it. `userMs` is the time the stand-in's user spends in it. Returns the
/// file the stand-in records its starts in.
function installDesktop(dataDir, hostPath, bundleId, userMs) {
  const applications = path.join(dataDir, 'applications');
  fs.mkdirSync(applications, { recursive: true });
  const examples = path.join(__dirname, '..');
  const shipped = fs.readdirSync(examples).map((d) => path.join(examples, d, bundleId + '.desktop')).find((f) => fs.existsSync(f));
  const hostEntry = shipped
    ? fs.readFileSync(shipped, 'utf8').replace(/^Exec=\S+/m, () => 'Exec=' + execLine([hostPath]))
    : ['[Desktop Entry]', 'Type=Application', `Name=${bundleId}`, `Exec=${execLine([hostPath])} %u`,
      'NoDisplay=true', `MimeType=x-scheme-handler/${returnScheme(bundleId)};`, ''].join('\n');
  fs.writeFileSync(path.join(applications, bundleId + '.desktop'), hostEntry);
  const record = path.join(dataDir, 'outside-app.jsonl');
  fs.writeFileSync(path.join(applications, 'tavrin-outside-app.desktop'), ['[Desktop Entry]', 'Type=Application',
    'Name=Outside identity app (stand-in)',
    `Exec=${execLine([process.execPath, path.join(__dirname, 'outside-app.js'), '--record', record,
      '--wait-ms', String(userMs)])} %u`,
    'NoDisplay=true', 'MimeType=x-scheme-handler/uaepass;x-scheme-handler/uaepassstg;', ''].join('\n'));
  fs.writeFileSync(path.join(dataDir, 'mimeapps.list'), ['[Default Applications]',
    'x-scheme-handler/uaepass=tavrin-outside-app.desktop', 'x-scheme-handler/uaepassstg=tavrin-outside-app.desktop',
    `x-scheme-handler/${returnScheme(bundleId)}=${bundleId}.desktop`, ''].join('\n'));
  return record;
}

function screenshot(display, file) {
  return new Promise((resolve) => {
    execFile('import', ['-display', display, '-window', 'root', file], (err) => resolve(err ? null : file));
  });
}

/// How long a host may run past its --timeout-s before the runner stops it:
/// one that honours the option quits then and is gone within a moment.
const PAST_TIMEOUT_MS = 5000;
/// How long a host stopped with SIGTERM has before SIGKILL.
const TERM_TO_KILL_MS = 3000;

/// The value of the last `name` option in `args` (the one a host takes), or null.
function lastOption(args, name) {
  const at = args.lastIndexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : null;
}

/// Runs the host once. `launch` is {payload, key, pushToken, rpIds} or {deeplink, key, pushToken, rpIds};
/// `rpIds` are the relying parties the host declares for passkeys. {links} starts it with those
/// links alone, as the desktop does.
/// Resolves with the host's exit code, its callbacks in order and its console lines, each timed.
/// A host still running PAST_TIMEOUT_MS after the --timeout-s it was given (or, for links alone,
/// after `timeoutS`) is stopped, SIGTERM then SIGKILL; `stopped` then says why.
function runHost(hostPath, launch, { display, extraArgs = [], timeoutS = 90, dataDir, logFile, onCommand, env: extraEnv }) {
  const args = [];
  if (launch.links) args.push(...launch.links);
  else {
    if (launch.deeplink) args.push('--deeplink', launch.deeplink);
    else args.push('--payload', JSON.stringify(launch.payload));
    if (launch.key) args.push('--key', launch.key);
    if (launch.pushToken) args.push('--push-token', launch.pushToken);
    for (const id of launch.rpIds || []) args.push('--rp-id', id);
    args.push('--timeout-s', String(timeoutS), ...extraArgs);
  }
  const env = Object.assign({}, process.env, extraEnv,
    { XDG_DATA_HOME: dataDir, XDG_CONFIG_HOME: dataDir, XDG_CACHE_HOME: dataDir });
  if (display) env.DISPLAY = display;
  delete env.WAYLAND_DISPLAY;
  if (!display && process.env.WAYLAND_DISPLAY) env.WAYLAND_DISPLAY = process.env.WAYLAND_DISPLAY;
  if (onCommand) onCommand([hostPath, ...args]);
  return new Promise((resolve) => {
    const started = Date.now();
    const child = spawn(hostPath, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const log = logFile ? fs.createWriteStream(logFile) : null;
    const result = { command: [hostPath, ...args], callbacks: [], console: [], stderr: [], started, exitCode: null };
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const at = Date.now();
      if (log) log.write(line + '\n');
      if (line.startsWith('{"callback"')) {
        try { result.callbacks.push(Object.assign(JSON.parse(line), { at })); return; } catch { /* a console line */ }
      }
      result.console.push({ line, at });
    });
    readline.createInterface({ input: child.stderr }).on('line', (line) => {
      if (log) log.write('[stderr] ' + line + '\n');
      result.stderr.push(line);
    });
    // The host's own limit, as it reads its options: the last --timeout-s.
    const given = lastOption(args, '--timeout-s');
    const limitS = given !== null && Number(given) > 0 ? Number(given) : timeoutS;
    let kill = null;
    const stop = setTimeout(() => {
      result.stopped = given !== null
        ? `the host ignored --timeout-s ${given}: it still ran ${PAST_TIMEOUT_MS / 1000} s after that, `
          + 'so the runner stopped it'
        : `the host did not end within ${limitS} s, so the runner stopped it`;
      if (log) log.write('[runner] ' + result.stopped + '\n');
      child.kill('SIGTERM');
      kill = setTimeout(() => child.kill('SIGKILL'), TERM_TO_KILL_MS);
    }, limitS * 1000 + PAST_TIMEOUT_MS);
    const settled = () => {
      clearTimeout(stop);
      clearTimeout(kill);
    };
    child.on('exit', settled);
    child.on('error', (e) => { result.error = e.message; });
    child.on('close', (code, signal) => {
      settled();
      result.exitCode = code === null ? signal : code;
      result.ended = Date.now();
      if (log) log.end();
      resolve(result);
    });
  });
}

/// Whether the host needs the desktop's own session bus: the desktop's
/// authenticators keep their passkeys in its keyring, which lives there.
function needsDesktopBus(options) {
  const args = options.extraArgs || [];
  const system = args.some((a, i) => a === '--authenticators' && args[i + 1] === 'system');
  return system && !options.virtualDisplay && Boolean(process.env.DBUS_SESSION_BUS_ADDRESS);
}

/// One whole session: makes it on the verifier, runs the host, waits for the
/// channel to settle and returns {session, host, deepLink, outsideApp, problems, shots}.
/// The host declares the verifier's relying party for passkeys, as an app
/// associated with the verifier's domain does, unless `rpIds` says otherwise.
/// It runs on a session bus of its own (where it registers its bundle
/// identifier, `bundleId`, com.tavrin.demo unless told otherwise), except
/// where it needs the desktop's. The "handoff" scenario installs the host's
/// desktop entry and the outside app's stand-in in its XDG folders.
async function runSession(verifier, hostPath, options = {}) {
  const session = verifier.newSession(options);
  const workDir = options.workDir || fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-demo-'));
  fs.mkdirSync(workDir, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(workDir, 'data-'));
  const shots = [];
  const deepLink = options.deeplink ? verifier.deepLinkFor(session) : null;
  const bundleId = options.bundleId || 'com.tavrin.demo';
  // With screenshots, the stand-in's user takes a moment, so the flow page
  // shows once it has handed off.
  const outsideAppRecord = session.scenario === 'handoff'
    ? installDesktop(dataDir, hostPath, bundleId, options.screenshots ? 1500 : 0) : null;
  const bus = needsDesktopBus(options) ? null : await startSessionBus();

  if (options.screenshots && options.display) {
    const half = Math.ceil(session.plan().steps.length / 2);
    verifier.onProgress = (s) => {
      if (s !== session) return;
      if (s.scenario === 'handoff') {
        // The flow page once it handed the user to the outside app.
        if (s.handOffs.length === 1 && s.returns.length === 0) {
          setTimeout(() => screenshot(options.display, path.join(options.screenshots, 'handoff-handed-off.png'))
            .then((f) => f && shots.push(f)), 500);
        }
      } else if (s.answers.length === half) {
        screenshot(options.display, path.join(options.screenshots, `${s.scenario}-mid-flow.png`)).then((f) => f && shots.push(f));
      }
    };
    verifier.onFinish = (s) => {
      if (s !== session) return;
      const name = s.scenario === 'handoff' ? 'handoff-return-page' : `${s.scenario}-summary`;
      setTimeout(() => screenshot(options.display, path.join(options.screenshots, `${name}.png`))
        .then((f) => f && shots.push(f)), Math.min(800, session.holdMs / 2));
    };
  }
  const rpIds = options.rpIds || [verifier.rpId];
  const launch = deepLink ? { deeplink: deepLink.url, key: session.key, pushToken: session.pushToken, rpIds }
    : { payload: session.payload, key: session.key, pushToken: session.pushToken, rpIds };
  const env = Object.assign({}, options.env, bus ? { DBUS_SESSION_BUS_ADDRESS: bus.address } : {});
  let host;
  try {
    host = await runHost(hostPath, launch, {
      display: options.display, extraArgs: options.extraArgs, timeoutS: options.timeoutS || 90, dataDir,
      logFile: path.join(workDir, `host-${session.scenario}-${session.requestId}.log`), onCommand: options.onCommand,
      env,
    });
  } finally {
    if (bus) bus.stop();
  }
  // The channel's close reaches the server a moment after the host lets go.
  for (let i = 0; i < 20 && !session.channel.some((c) => c.event === 'disconnect'); i++) {
    await new Promise((r) => setTimeout(r, 50));
  }
  verifier.onProgress = null;
  verifier.onFinish = null;
  const outsideApp = outsideAppRecord ? readRecords(outsideAppRecord) : null;
  fs.rmSync(dataDir, { recursive: true, force: true });
  const outcome = { session, host, deepLink, outsideApp, bundleId, shots,
    logFile: path.join(workDir, `host-${session.scenario}-${session.requestId}.log`) };
  outcome.problems = judge(outcome);
  return outcome;
}

/// The JSON lines the outside app's stand-in recorded, one per start.
function readRecords(file) {
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => {
    try { return JSON.parse(line); } catch { return { error: 'unreadable record: ' + line }; }
  });
}

/// What a hand-off must show besides the session's own checks: the flow page
/// handed off once, the outside app got the rewritten link once, its success
/// link is the host's return link carrying the page's success URL, the
/// desktop opened it, and the return page loaded once, with "success".
function judgeHandOff({ session, outsideApp, bundleId }, expect) {
  const plan = session.plan();
  expect(session.handOffs.length === 1, `the flow page handed off ${session.handOffs.length} time(s), expected once`);
  expect(outsideApp.length === 1, `the outside app was started ${outsideApp.length} time(s), expected once`
    + (outsideApp.length ? '' : ' (the session did not hand its link to the desktop)'));
  const start = outsideApp[0];
  if (!start) return;
  expect(!start.error, `the outside app: ${start.error}`);
  expect(start.scheme === 'uaepass', `the outside app was started with a "${start.scheme}" link, expected "uaepass"`);
  const page = new URLSearchParams(plan.handOff.split('?')[1]).get('successurl');
  const returnPrefix = `${returnScheme(bundleId)}:/uaepass/success?url=`;
  const carried = start.successurl && start.successurl.startsWith(returnPrefix)
    ? new URLSearchParams(start.successurl.slice(start.successurl.indexOf('?'))).get('url') : null;
  expect(carried === page, `the outside app's "successurl" is ${JSON.stringify(start.successurl)}, `
    + `expected a return link "${returnPrefix}..." carrying ${page}`);
  expect(start.gioStatus === 0, `"gio open" of the return link failed (${start.gioStatus}): ${start.gioError}`);
  const returns = session.returns.map((r) => r.outcome);
  expect(JSON.stringify(returns) === '["success"]',
    `the return page loaded for ${JSON.stringify(returns)}, expected once for "success"`);
}

/// What a session of each kind must show; the list of what went wrong.
function judge({ session, host, deepLink, outsideApp, bundleId }) {
  const problems = [];
  const expect = (cond, text) => { if (!cond) problems.push(text); };
  const calls = host.callbacks.slice();
  const sig = (c) => c.callback + (c.reason ? ' ' + c.reason : '') + (c.error ? ' ' + c.error : '');

  if (host.stopped) problems.push(host.stopped);
  expect(host.exitCode === 0, `the host exited with ${host.exitCode}` + (host.error ? ` (${host.error})` : ''));
  if (deepLink) {
    const first = calls.shift();
    expect(first && first.callback === 'onTransactionRequestWithPayload', 'no onTransactionRequestWithPayload first');
    let fetched = null;
    try { fetched = JSON.parse(first.payload.payload); } catch { /* reported below */ }
    expect(JSON.stringify(fetched) === JSON.stringify(session.payload), 'the transaction payload differs from the session payload');
    expect(deepLink.transaction.fetches.length === 1 && deepLink.transaction.fetches[0].authorized,
      'the deep-link payload was not fetched once with its bearer token');
  }
  const want = {
    success: ['onResultWithReqId', 'onClosedWithReason TranscationCompleted'],
    reset: ['onClosedWithReason TranscationCompleted'],
    failure: ['onClosedWithReason TranscationCompleted'],
    handoff: ['onResultWithReqId', 'onClosedWithReason TranscationCompleted'],
  }[session.scenario];
  expect(JSON.stringify(calls.map(sig)) === JSON.stringify(want),
    `host callbacks ${JSON.stringify(calls.map(sig))}, expected ${JSON.stringify(want)}`);
  if (session.scenario === 'success' || session.scenario === 'handoff') {
    const r = calls[0] || {};
    expect(r.reqId === session.requestId && r.authReqId === session.authReqId,
      `onResultWithReqId carried ${r.reqId} / ${r.authReqId}, expected ${session.requestId} / ${session.authReqId}`);
  }
  const statuses = session.reports.map((r) => r.status);
  const wantReports = { success: ['201', '200'], reset: ['201'], failure: ['201', '403'], handoff: ['201', '200'] }[session.scenario];
  expect(JSON.stringify(statuses) === JSON.stringify(wantReports),
    `status reports ${JSON.stringify(statuses)}, expected ${JSON.stringify(wantReports)}`);
  expect(session.reports.every((r) => r.contentType === 'application/json'), 'a status report was not sent as JSON');
  const connects = session.channel.filter((c) => c.event === 'connect');
  expect(connects.length === 1 && connects[0].detail.chatcode === session.requestId,
    'the realtime channel did not connect once with the trimmed request id');
  expect(session.channel.some((c) => c.event === 'disconnect'), 'the realtime channel was not closed');

  const plan = session.plan();
  const asked = plan.steps.map((s) => s.action);
  const answered = session.answers.map((a) => a.action);
  expect(JSON.stringify(answered) === JSON.stringify(asked),
    `the page recorded answers for ${JSON.stringify(answered)}, expected ${JSON.stringify(asked)}`);
  for (const a of session.answers) expect(a.ok, `${a.action}: ${a.note || 'no answer'}`);
  expect(session.finished === plan.ending, `the page ended with ${session.finished}, expected ${plan.ending}`);
  if (session.scenario === 'handoff') judgeHandOff({ session, outsideApp, bundleId }, expect);
  return problems;
}

module.exports = { hostEnvironment, startXvfb, startSessionBus, runHost, runSession, judge, screenshot };
