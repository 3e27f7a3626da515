// A plain HTTP(S) server for the REST and download tests. It records every
// request on stdout as "REQUEST <json>" and answers as the request path asks,
// so one server serves many cases. Path segments, read left to right:
//   s/<code>        answer with this HTTP status (default 200)
//   b/<base64url>   answer with these body bytes (default empty)
//   z/<count>       answer with this many "z" bytes as the body
//   to/<base64url>  answer 302 (or the 3xx status given) with this Location
//   chunked         send the body without a Content-Length
//   gzip            send the body gzip-encoded
//   hang            never answer (the connection stays open)
//   trickle/<ms>    send the body one byte every <ms> milliseconds
//   drop            close the connection without answering
//   held/<key>      answer only once a request with release/<key> has come
//   release/<key>   let the requests held under <key> be answered
// Other segments are ignored, so callers may append their own path.
// With TLS_CERT and TLS_KEY set (PEM files) it serves HTTPS.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const zlib = require('zlib');

function directives(pathname) {
  const parts = pathname.split('/').filter((p) => p.length > 0);
  const out = {
    status: 200, body: Buffer.alloc(0), location: null, hang: false, drop: false, chunked: false, gzip: false,
    held: null, release: null, trickle: 0,
  };
  for (let i = 0; i < parts.length; i++) {
    const p = parts[i];
    if (p === 's' && i + 1 < parts.length) out.status = Number(parts[++i]);
    else if (p === 'b' && i + 1 < parts.length) out.body = Buffer.from(parts[++i], 'base64url');
    else if (p === 'z' && i + 1 < parts.length) out.body = Buffer.alloc(Number(parts[++i]), 'z');
    else if (p === 'chunked') out.chunked = true;
    else if (p === 'gzip') out.gzip = true;
    else if (p === 'to' && i + 1 < parts.length) out.location = Buffer.from(parts[++i], 'base64url').toString();
    else if (p === 'hang') out.hang = true;
    else if (p === 'trickle' && i + 1 < parts.length) out.trickle = Number(parts[++i]);
    else if (p === 'drop') out.drop = true;
    else if (p === 'held' && i + 1 < parts.length) out.held = parts[++i];
    else if (p === 'release' && i + 1 < parts.length) out.release = parts[++i];
  }
  return out;
}

const sockets = new Set();
const held = new Map();  // key -> answers waiting for their release
function handle(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    process.stdout.write('REQUEST ' + JSON.stringify({
      method: req.method, url: req.url, headers: req.headers, body: body.toString('base64'),
    }) + '\n');
    const d = directives(new URL(req.url, 'http://x').pathname);
    if (d.held) {
      if (!held.has(d.held)) held.set(d.held, []);
      held.get(d.held).push(() => respond(req, res, d));
      return;
    }
    if (d.release) {
      for (const answer of held.get(d.release) || []) answer();
      held.delete(d.release);
    }
    respond(req, res, d);
  });
}

function respond(req, res, d) {
  if (d.hang) return;
  if (d.drop) return req.socket.destroy();
  if (d.location) {
    const status = d.status >= 300 && d.status < 400 ? d.status : 302;
    res.writeHead(status, { Location: d.location, 'Content-Length': 0 });
    return res.end();
  }
  const payload = d.gzip ? zlib.gzipSync(d.body) : d.body;
  const headers = { 'Content-Type': 'application/octet-stream' };
  if (d.gzip) headers['Content-Encoding'] = 'gzip';
  if (!d.chunked) headers['Content-Length'] = payload.length;
  res.writeHead(d.status, headers);
  if (d.trickle > 0) {
    // Always moving, never done soon: only a limit on the whole exchange ends it.
    let sent = 0;
    const timer = setInterval(() => {
      if (sent >= payload.length) { clearInterval(timer); res.end(); return; }
      res.write(payload.subarray(sent, sent + 1));
      sent += 1;
    }, d.trickle);
    res.on('close', () => clearInterval(timer));
    return;
  }
  res.end(payload);
}

const server = process.env.TLS_CERT
  ? https.createServer({ cert: fs.readFileSync(process.env.TLS_CERT), key: fs.readFileSync(process.env.TLS_KEY) }, handle)
  : http.createServer(handle);
server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
server.listen(0, '127.0.0.1', () => {
  process.stdout.write('LISTENING ' + server.address().port + '\n');
});
process.on('SIGTERM', () => {
  for (const s of sockets) s.destroy();
  server.close(() => process.exit(0));
});
