// End to end: the demo host (GTK, WebKitGTK, the SDK) runs whole sessions
// against the verifier on a private X server. Each session checks every
// answer the page received, the host callbacks in order and the status
// reports the backend received.
//   TAVRIN_DEMO_HOST=build/examples/tavrin_demo node --test examples/verifier/e2e.test.js
'use strict';
const assert = require('node:assert/strict');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { after, before, test } = require('node:test');

let backend = null;
try {
  backend = require('./backend');
} catch (e) {
  // Reported by each test below.
}
const { hostEnvironment, runHost, runSession, startSessionBus, startXvfb } = require('./session');
const { summary } = require('./demo');

const built = path.join(__dirname, '..', '..', 'build', 'examples');
const hostPath = process.env.TAVRIN_DEMO_HOST || path.join(built, 'tavrin_demo');
// A host of one's own: the minimal host with a bundle identifier in the usual
// GTK style, with capitals (examples/CMakeLists.txt).
const myHostPath = process.env.TAVRIN_MY_HOST || path.join(built, 'tavrin_my_host');
const myHostBundleId = process.env.TAVRIN_MY_HOST_BUNDLE_ID || 'org.example.MyHost';
const missing = !backend ? 'the verifier\'s npm packages are not installed (run ./run test)'
  : !fs.existsSync(hostPath) ? 'the demo host is not built: ' + hostPath
    : !fs.existsSync(myHostPath) ? 'the host with capitals in its bundle id is not built: ' + myHostPath : false;
// The rule of the C++ tests (TAVRIN_REQUIRE_PEER in tests/support): a missing
// peer skips, except under CI, where CTest would count the skip as a pass.
const ci = (process.env.CI || '').toLowerCase();
const required = ci !== '' && ci !== '0' && ci !== 'false';
const skip = required ? false : missing;

let xvfb;
let verifier;
let env;
const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-e2e-'));

before(async () => {
  if (missing && required) throw new Error(missing + ' (CI is set: a missing peer fails the run)');
  if (skip) return;
  xvfb = await startXvfb();
  env = hostEnvironment(true);
  verifier = await new backend.Verifier().start(0);
});

after(async () => {
  if (verifier) await verifier.close();
  if (xvfb) xvfb.stop();
  fs.rmSync(workDir, { recursive: true, force: true });
});

function run(options, host = hostPath) {
  return runSession(verifier, host,
    Object.assign({ display: xvfb.display, virtualDisplay: true, env, workDir, timeoutS: 60 }, options));
}

/// Runs the host by itself on a session bus of its own.
async function runAlone(launch, args = []) {
  const bus = await startSessionBus();
  try {
    return await runHost(hostPath, launch, {
      display: xvfb.display, env: Object.assign({}, env, { DBUS_SESSION_BUS_ADDRESS: bus.address }), timeoutS: 60,
      dataDir: fs.mkdtempSync(path.join(workDir, 'data-')), extraArgs: args,
    });
  } finally {
    bus.stop();
  }
}

const names = (outcome) => outcome.host.callbacks.map((c) => c.callback);

test('an AES-256 payload with a padded endpoint runs every action and ends in success after the result',
  { skip }, async () => {
    const o = await run({ scenario: 'success', cipher: 'aes-256', pad: true });
    assert.deepEqual(o.problems, [], 'see ' + o.logFile);
    assert.equal(o.session.answers.length, 19);
    assert.deepEqual(names(o), ['onResultWithReqId', 'onClosedWithReason']);
    const [result, closed] = o.host.callbacks;
    assert.equal(result.reqId, o.session.requestId, 'the request id reaches the host trimmed');
    assert.equal(result.authReqId, o.session.authReqId);
    assert.equal(closed.reason, 'TranscationCompleted');
    assert.deepEqual(o.session.reports.map((r) => r.status), ['201', '200']);
    assert.equal(o.session.finished, 'success');
    // The host declared the verifier's relying party; its passkey names that origin.
    assert.ok(o.host.command.includes('--rp-id'));
    assert.match(o.session.answers.find((a) => a.action === 'registerFido').note, /origin https:\/\/localhost\b/);
    // The page marks no answer that says "success":false with a ✓, not even
    // the refusals the backend expects.
    const marks = new Map(o.session.pageMarks.map((m) => [m.action, m.mark]));
    assert.equal(marks.size, o.session.answers.length);
    for (const a of o.session.answers.filter((x) => x.answer && x.answer.success === false)) {
      assert.notEqual(marks.get(a.action), '✓', a.action);
    }
    assert.equal(marks.get('registerAshield'), '–');
    assert.equal(marks.get('registerFido'), '✓');
  });

test('a host that declares no relying party gets no passkey for the verifier\'s; the rest of the flow goes on',
  { skip }, async () => {
    const o = await run({ scenario: 'success', cipher: 'plain', rpIds: [] });
    const registered = o.session.answers.find((a) => a.action === 'registerFido').answer;
    assert.equal(registered.success, false);
    assert.deepEqual(registered.errorCodes, ['fidoRegFailed']);
    assert.match(registered.message, /relying party "localhost"/);
    const passkeyProblem = (p) => /^(registerFido|signFido): /.test(p);
    assert.deepEqual(o.problems.filter((p) => !passkeyProblem(p)), [], 'see ' + o.logFile);
    assert.equal(o.problems.filter(passkeyProblem).length, 2);
    assert.deepEqual(names(o), ['onResultWithReqId', 'onClosedWithReason']);
  });

test('an AES-128 payload whose "started" report is answered with 205 closes without a result',
  { skip }, async () => {
    // The key comes without its "=" padding, as some hosts keep it.
    const o = await run({ scenario: 'reset', cipher: 'aes-128', unpaddedKey: true });
    assert.ok(!o.session.key.endsWith('='));
    assert.deepEqual(o.problems, [], 'see ' + o.logFile);
    assert.deepEqual(o.host.callbacks.map((c) => [c.callback, c.reason]), [['onClosedWithReason', 'TranscationCompleted']]);
    assert.deepEqual(o.session.reports.map((r) => r.status), ['201']);
    assert.deepEqual(o.session.channel.map((c) => c.event), ['connect', 'sent', 'disconnect']);
  });

test('a plain payload whose page posts "failure" reports 403 once, closes the channel and the screen',
  { skip }, async () => {
    const o = await run({ scenario: 'failure', cipher: 'plain' });
    assert.deepEqual(o.problems, [], 'see ' + o.logFile);
    assert.deepEqual(o.session.answers.map((a) => a.action), ['isEventSupported', 'readDeviceDetails', 'getFcmToken']);
    assert.deepEqual(o.host.callbacks.map((c) => [c.callback, c.reason]), [['onClosedWithReason', 'TranscationCompleted']]);
    assert.deepEqual(o.session.reports.map((r) => r.status), ['201', '403']);
    assert.equal(o.session.reports.filter((r) => r.status === '403').length, 1);
    assert.ok(o.session.channel.some((c) => c.event === 'disconnect'));
  });

test('a deep link with the four values fetches the transaction, which the host starts as a push',
  { skip }, async () => {
    const o = await run({ scenario: 'failure', cipher: 'aes-256', deeplink: true });
    assert.deepEqual(o.problems, [], 'see ' + o.logFile);
    assert.deepEqual(names(o), ['onTransactionRequestWithPayload', 'onClosedWithReason']);
    assert.deepEqual(JSON.parse(o.host.callbacks[0].payload.payload), o.session.payload);
    const fetches = o.deepLink.transaction.fetches;
    assert.equal(fetches.length, 1);
    assert.ok(fetches[0].authorized, 'the fetch carried the bearer token');
  });

test('a deep link whose token the backend refuses gives the host the error and the host exits',
  { skip }, async () => {
    const session = verifier.newSession({ scenario: 'success' });
    const link = verifier.deepLinkFor(session);
    const url = new URL(link.url);
    url.searchParams.set('action_token', 'not-the-token');
    const host = await runAlone({ deeplink: url.toString(), key: session.key });
    assert.equal(host.exitCode, 0);
    assert.deepEqual(names({ host }), ['onErrorWithError']);
    assert.match(host.callbacks[0].error, /401/);
    assert.equal(session.reports.length, 0, 'no session was opened');
  });

test('a hand-off returns the desktop way: the outside app opens the return link, a second start hands it to the running host over D-Bus, the session ends on the return page',
  { skip }, async () => {
    const o = await run({ scenario: 'handoff', cipher: 'aes-256' });
    assert.deepEqual(o.problems, [], 'see ' + o.logFile);
    assert.deepEqual(names(o), ['onResultWithReqId', 'onClosedWithReason']);
    assert.equal(o.outsideApp.length, 1, 'the desktop started the outside app once');
    assert.match(o.outsideApp[0].successurl, /^com\.tavrin\.demo:\/uaepass\/success\?url=http%3A%2F%2F127%2E0%2E0%2E1/);
    // The running instance took the link the second start handed over.
    const opened = o.host.console.filter((c) => c.line.startsWith('demo host: the desktop opened '));
    assert.deepEqual(opened.map((c) => c.line.slice('demo host: the desktop opened '.length)), [o.outsideApp[0].successurl]);
    assert.deepEqual(o.session.returns.map((r) => r.outcome), ['success']);
    assert.equal(o.session.finished, 'success');
    assert.deepEqual(o.session.reports.map((r) => r.status), ['201', '200']);
  });

test('a host whose bundle id has capitals (org.example.MyHost) gets its return link back: the link carries the id in lower case, which the desktop\'s handler lookup finds',
  { skip }, async () => {
    const o = await run({ scenario: 'handoff', cipher: 'aes-256', bundleId: myHostBundleId }, myHostPath);
    assert.deepEqual(o.problems, [], 'see ' + o.logFile);
    assert.deepEqual(names(o), ['onResultWithReqId', 'onClosedWithReason']);
    assert.equal(o.outsideApp.length, 1, 'the desktop started the outside app once');
    const scheme = myHostBundleId.toLowerCase();
    assert.notEqual(scheme, myHostBundleId);
    assert.ok(o.outsideApp[0].successurl.startsWith(scheme + ':/uaepass/success?url='), o.outsideApp[0].successurl);
    assert.equal(o.outsideApp[0].gioStatus, 0, o.outsideApp[0].gioError);
    assert.deepEqual(o.session.returns.map((r) => r.outcome), ['success']);
  });

test('a return link with no running host to take it is refused with exit code 1', { skip }, async () => {
  const host = await runAlone({ links: ['com.tavrin.demo:/uaepass/success?url=http%3A%2F%2F127%2E0%2E0%2E1%2Fr'] });
  assert.equal(host.exitCode, 1);
  assert.match(host.stderr.join('\n'), /no running instance takes the links/);
  assert.deepEqual(host.callbacks, []);
});

test('a bad answer is never described as the success the check looks for', { skip: !backend && !required && missing }, async () => {
  const session = new backend.Verifier().newSession({ scenario: 'success' });
  const cases = [
    ['registerIproov', { success: false, message: 'Iproov Failed', error: 'cancelled' }, /did not succeed.*"cancelled"/],
    ['verifyIproov', { success: true, message: 'Iproov Successful', error: '' }, /^face verification succeeded$/],
    ['copyToClipboard', { success: false }, /^copy refused/],
    ['isJsFidoSupported', { success: true, isSupported: true }, /^unexpected answer/],
    ['registerAshield', { success: true, errorCodes: [] }, /^unexpected answer/],
  ];
  for (const [action, answer, note] of cases) {
    const v = await session.check(action, answer);
    assert.match(v.note, note, action);
    assert.equal(v.ok, !/^unexpected|refused|did not/.test(v.note), action);
  }
});

// A host that does not end by itself: the runner stops it a little after the
// --timeout-s it passed, and says so. Stand-ins, each a script in the work
// folder: one that ignores --timeout-s, one that ignores SIGTERM as well, and
// one that honours it (exit code 3 at its time), which the runner lets be.
test('the runner stops a host that ignores --timeout-s and says so', { skip }, async () => {
  const standIn = (name, body) => {
    const file = path.join(workDir, name);
    fs.writeFileSync(file, `#!${process.execPath}\n'use strict';\n${body}\n`, { mode: 0o755 });
    return file;
  };
  const ignores = standIn('ignores-timeout.js', 'setInterval(() => {}, 1000);');
  const ignoresTerm = standIn('ignores-sigterm.js', "process.on('SIGTERM', () => {}); setInterval(() => {}, 1000);");
  const honours = standIn('honours-timeout.js', `
    const args = process.argv.slice(2);
    const seconds = Number(args[args.lastIndexOf('--timeout-s') + 1]);
    setTimeout(() => process.exit(3), seconds * 1000);`);
  const session = () => ({ payload: { id: 'kx_auth' }, pushToken: 't' });
  const alone = (host, extraArgs = []) => runHost(host, session(), {
    timeoutS: 1, extraArgs, dataDir: fs.mkdtempSync(path.join(workDir, 'data-')), env: {},
  });
  const cases = [
    { name: 'ignores --timeout-s', run: () => alone(ignores), exitCode: 'SIGTERM', stoppedAfterMs: 6000 },
    { name: 'ignores SIGTERM too', run: () => alone(ignoresTerm), exitCode: 'SIGKILL', stoppedAfterMs: 9000 },
    { name: 'the last --timeout-s counts', run: () => alone(ignores, ['--timeout-s', '2']), exitCode: 'SIGTERM',
      stoppedAfterMs: 7000, given: 2 },
    { name: 'honours --timeout-s', run: () => alone(honours), exitCode: 3 },
  ];
  const results = await Promise.all(cases.map((c) => c.run()));
  cases.forEach((c, i) => {
    const host = results[i];
    const tookMs = host.ended - host.started;
    assert.equal(host.exitCode, c.exitCode, c.name);
    if (!c.stoppedAfterMs) {
      assert.equal(host.stopped, undefined, c.name);
      return;
    }
    assert.match(host.stopped, new RegExp(`^the host ignored --timeout-s ${c.given || 1}\\b`), c.name);
    // Not before its time and the runner's margin; soon after (a loaded machine's timers run late).
    assert.ok(tookMs >= c.stoppedAfterMs - 50 && tookMs < c.stoppedAfterMs + 5000, `${c.name}: ran ${tookMs} ms`);
  });

  // A whole session: the summary names the reason first.
  const o = await run({ scenario: 'success', cipher: 'plain', timeoutS: 1 }, ignores);
  assert.match(o.problems[0], /^the host ignored --timeout-s 1: /);
  const text = summary(Object.assign({ shots: [] }, o));
  assert.match(text, /RESULT: the session did NOT complete as it should:\n {2}- the host ignored --timeout-s 1: /);
});
