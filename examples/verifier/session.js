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

function screenshot(display, file) {
  return new Promise((resolve) => {
    execFile('import', ['-display', display, '-window', 'root', file], (err) => resolve(err ? null : file));
  });
}

/// Runs the host once. `launch` is {payload, key, pushToken, rpIds} or {deeplink, key, pushToken, rpIds};
/// `rpIds` are the relying parties the host declares for passkeys.
/// Resolves with the host's exit code, its callbacks in order and its console lines, each timed.
function runHost(hostPath, launch, { display, extraArgs = [], timeoutS = 90, dataDir, logFile, onCommand, env: extraEnv }) {
  const args = [];
  if (launch.deeplink) args.push('--deeplink', launch.deeplink);
  else args.push('--payload', JSON.stringify(launch.payload));
  if (launch.key) args.push('--key', launch.key);
  if (launch.pushToken) args.push('--push-token', launch.pushToken);
  for (const id of launch.rpIds || []) args.push('--rp-id', id);
  args.push('--timeout-s', String(timeoutS), ...extraArgs);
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
    child.on('error', (e) => { result.error = e.message; });
    child.on('close', (code, signal) => {
      result.exitCode = code === null ? signal : code;
      result.ended = Date.now();
      if (log) log.end();
      resolve(result);
    });
  });
}

/// One whole session: makes it on the verifier, runs the host, waits for the
/// channel to settle and returns {session, host, deepLink, problems, shots}.
/// The host declares the verifier's relying party for passkeys, as an app
/// associated with the verifier's domain does, unless `rpIds` says otherwise.
async function runSession(verifier, hostPath, options = {}) {
  const session = verifier.newSession(options);
  const workDir = options.workDir || fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-demo-'));
  fs.mkdirSync(workDir, { recursive: true });
  const dataDir = fs.mkdtempSync(path.join(workDir, 'data-'));
  const shots = [];
  const deepLink = options.deeplink ? verifier.deepLinkFor(session) : null;

  if (options.screenshots && options.display) {
    const half = Math.ceil(session.plan().steps.length / 2);
    verifier.onProgress = (s) => {
      if (s === session && s.answers.length === half) {
        screenshot(options.display, path.join(options.screenshots, `${s.scenario}-mid-flow.png`)).then((f) => f && shots.push(f));
      }
    };
    verifier.onFinish = (s) => {
      if (s !== session) return;
      setTimeout(() => screenshot(options.display, path.join(options.screenshots, `${s.scenario}-summary.png`))
        .then((f) => f && shots.push(f)), Math.min(800, session.holdMs / 2));
    };
  }
  const rpIds = options.rpIds || [verifier.rpId];
  const launch = deepLink ? { deeplink: deepLink.url, key: session.key, pushToken: session.pushToken, rpIds }
    : { payload: session.payload, key: session.key, pushToken: session.pushToken, rpIds };
  const host = await runHost(hostPath, launch, {
    display: options.display, extraArgs: options.extraArgs, timeoutS: options.timeoutS || 90, dataDir,
    logFile: path.join(workDir, `host-${session.scenario}-${session.requestId}.log`), onCommand: options.onCommand,
    env: options.env,
  });
  // The channel's close reaches the server a moment after the host lets go.
  for (let i = 0; i < 20 && !session.channel.some((c) => c.event === 'disconnect'); i++) {
    await new Promise((r) => setTimeout(r, 50));
  }
  verifier.onProgress = null;
  verifier.onFinish = null;
  fs.rmSync(dataDir, { recursive: true, force: true });
  const outcome = { session, host, deepLink, shots, logFile: path.join(workDir, `host-${session.scenario}-${session.requestId}.log`) };
  outcome.problems = judge(outcome);
  return outcome;
}

/// What a session of each kind must show; the list of what went wrong.
function judge({ session, host, deepLink }) {
  const problems = [];
  const expect = (cond, text) => { if (!cond) problems.push(text); };
  const calls = host.callbacks.slice();
  const sig = (c) => c.callback + (c.reason ? ' ' + c.reason : '') + (c.error ? ' ' + c.error : '');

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
  }[session.scenario];
  expect(JSON.stringify(calls.map(sig)) === JSON.stringify(want),
    `host callbacks ${JSON.stringify(calls.map(sig))}, expected ${JSON.stringify(want)}`);
  if (session.scenario === 'success') {
    const r = calls[0] || {};
    expect(r.reqId === session.requestId && r.authReqId === session.authReqId,
      `onResultWithReqId carried ${r.reqId} / ${r.authReqId}, expected ${session.requestId} / ${session.authReqId}`);
  }
  const statuses = session.reports.map((r) => r.status);
  const wantReports = { success: ['201', '200'], reset: ['201'], failure: ['201', '403'] }[session.scenario];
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
  return problems;
}

module.exports = { hostEnvironment, startXvfb, runHost, runSession, judge, screenshot };
