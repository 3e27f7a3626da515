// Prints the figures of one `./run bench` run beside their peers, one line
// per ratio, from the Google Benchmark JSON files given as arguments. A
// benchmark gives its ratios as counters measured in its own run:
//   <a>_per_<b>       <a>'s p50 over <b>'s, both given as <a>_p50_us and <b>_p50_us
//   <x>_ratio         the WebKitGTK bridge: sdk over bare (p50, p99, throughput)
//   <x>_ratio_to_floor  the same over the floor peer
//   <x>_minus_<y>_us  a difference rather than a ratio
// A ratio with a goal (goals, below) says whether this run met it.
// A benchmark without ratio counters is paired with the benchmark of the same
// name with "ByHand" after its first part (the record codec beside Boost.JSON
// written by hand).
// Google Benchmark's exit code does not count a benchmark that failed (its
// SkipWithError, "error_occurred" in the JSON): this does. It exits 1 when a
// benchmark failed, a file holds no results (the program stopped before it
// wrote them) or a program ran no benchmark, after printing what it has.
'use strict';
const fs = require('fs');
const path = require('path');

const us = (v) => (v >= 1000 ? (v / 1000).toFixed(2) + ' ms' : v.toFixed(1) + ' us');
const ns = (v) => (v >= 1000 ? (v / 1000).toFixed(2) + ' us' : v.toFixed(0) + ' ns');
const lines = [];
// The most a ratio should be: the session page's round trip while a widget of
// another origin floods the bridge, over the same without the flood.
const goals = {flood_per_calm: 2};
const goal = (key, value) =>
  goals[key] === undefined ? '' : `   goal at most ${goals[key]}: ${value <= goals[key] ? 'met' : 'NOT MET'}`;
let failures = 0;

for (const file of process.argv.slice(2)) {
  const program = path.basename(file, '.json');
  let report;
  try {
    report = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    lines.push(`${program}: FAILED, no results (${e.message})`);
    failures++;
    continue;
  }
  const runs = (report.benchmarks || []).filter((b) => b.run_type !== 'aggregate');
  if (runs.length === 0) {
    lines.push(`${program}: FAILED, no benchmark ran`);
    failures++;
  }
  const byName = new Map(runs.map((b) => [b.name, b]));
  for (const b of runs) {
    if (b.error_occurred) {
      lines.push(`${program} ${b.name}: FAILED ${b.error_message}`);
      failures++;
      continue;
    }
    const name = b.name.replace(/\/(iterations|manual_time|real_time).*$/, '');
    const keys = Object.keys(b).filter((k) => typeof b[k] === 'number');
    let any = false;
    for (const k of keys) {
      let m;
      if ((m = /^(.+)_per_(.+)$/.exec(k)) && b[`${m[1]}_p50_us`] !== undefined && b[`${m[2]}_p50_us`] !== undefined) {
        const a = b[`${m[1]}_p50_us`];
        const c = b[`${m[2]}_p50_us`];
        lines.push(`${name}: ${m[1]} / ${m[2]} = ${b[k].toFixed(3)}   (${m[1]} p50 ${us(a)}, ${m[2]} p50 ${us(c)})` +
                   goal(k, b[k]));
        any = true;
      } else if ((m = /^(p50|p99|throughput)_ratio(_to_floor)?$/.exec(k))) {
        const figure = m[1] === 'throughput' ? 'msgs_per_s' : `${m[1]}_us`;
        const peer = m[2] ? 'floor' : 'bare';
        const a = b[`sdk_${figure}`];
        const c = b[`${peer}_${figure}`];
        const show = m[1] === 'throughput' ? (v) => v.toFixed(0) + '/s' : us;
        lines.push(`${name}: sdk / ${peer} ${m[1]} = ${b[k].toFixed(3)}   (sdk ${show(a)}, ${peer} ${show(c)})`);
        any = true;
      } else if ((m = /^(.+)_minus_(.+)_us$/.exec(k))) {
        lines.push(`${name}: ${m[1]} - ${m[2]} = ${us(b[k])}`);
        any = true;
      }
    }
    const peerName = b.name.replace(/^([^/]+)/, '$1ByHand');
    if (!any && byName.has(peerName)) {
      const peer = byName.get(peerName);
      lines.push(
        `${name}: codec / by hand = ${(b.cpu_time / peer.cpu_time).toFixed(3)}   (codec ${ns(b.cpu_time)}, by hand ${ns(peer.cpu_time)})`);
    } else if (!any && !/^[^/]+ByHand/.test(b.name)) {
      lines.push(`${name}: no peer in this run`);
    }
  }
}
if (failures > 0) {
  lines.push(`${failures} FAILED`);
  process.exitCode = 1;
}
console.log(lines.join('\n'));
