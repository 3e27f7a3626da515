#!/usr/bin/env node
// A stand-in for the outside identity app (the UAE PASS app) on the demo's
// desktop: its desktop entry takes the "uaepass" links, so the desktop starts
// it with the link a session handed to the OS. As the real app does once its
// user is done, it opens the link's "successurl" (the host's return link) the
// desktop way, with `gio open`, which starts the host's own desktop entry.
// It appends what it saw, as one JSON line, to the file after --record;
// --wait-ms stands for the time its user spends in it (none by default).
//
//   outside-app.js --record <file> [--wait-ms <n>] <link>
'use strict';
const { spawnSync } = require('child_process');
const fs = require('fs');

/// The link's query values as the app reads them: split at "&", each item at
/// its first "=", both sides decoded once.
function queryValues(link) {
  const values = {};
  const start = link.indexOf('?');
  if (start < 0) return values;
  const query = link.slice(start + 1).split('#')[0];
  for (const item of query.split('&')) {
    if (!item) continue;
    const eq = item.indexOf('=');
    try {
      values[decodeURIComponent(eq < 0 ? item : item.slice(0, eq))] = eq < 0 ? '' : decodeURIComponent(item.slice(eq + 1));
    } catch {
      // An item with a broken escape is no value the app understands.
    }
  }
  return values;
}

function main(argv) {
  const options = {};
  const links = [];
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--record' || argv[i] === '--wait-ms') options[argv[i]] = argv[++i];
    else links.push(argv[i]);
  }
  const recordFile = options['--record'];
  const record = { link: links[0] || null, at: Date.now() };
  const done = (code) => {
    if (recordFile) fs.appendFileSync(recordFile, JSON.stringify(record) + '\n');
    return code;
  };
  if (links.length !== 1) {
    record.error = `expected one link, got ${links.length}`;
    return done(2);
  }
  const link = links[0];
  record.scheme = link.slice(0, Math.max(0, link.indexOf(':')));
  const values = queryValues(link);
  record.successurl = values.successurl === undefined ? null : values.successurl;
  record.failureurl = values.failureurl === undefined ? null : values.failureurl;
  if (!record.successurl) {
    record.error = 'the link has no "successurl"';
    return done(1);
  }
  const waitMs = Number(options['--wait-ms'] || 0);
  if (waitMs > 0) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, waitMs);
  const opened = spawnSync('gio', ['open', record.successurl], { encoding: 'utf8', timeout: 30000 });
  record.gioStatus = opened.status;
  record.gioError = (opened.stderr || '').trim() || (opened.error ? opened.error.message : '');
  return done(opened.status === 0 ? 0 : 1);
}

process.exitCode = main(process.argv.slice(2));
