// A Socket.IO 4 server for the realtime tests and the connect benchmark.
// Configured by one JSON argument (all keys optional):
//   deflate       true: negotiate permessage-deflate (threshold 0)
//   tlsCert/tlsKey  PEM files: serve wss instead of ws
//   pingInterval, pingTimeout   the engine's heartbeat (ms)
//   reject        refuse every namespace connect with this message ("44")
//   hold          keep each namespace connect waiting until {"action":"release"}
//   onConnect     actions run on every new connection (see below)
//   statusCode    HTTP status of the answers to POST .../status (default 200)
//   statusFault   "hang": never answer a status report; "cut": announce a
//                 body, send part of it and close the connection
//   port          listen on this port (a server restarted where it was)
// Prints, one JSON object per line:
//   CONNECTED {chatcode, offered, deflate, count}   a namespace connection
//   HANDSHAKE {chatcode}                             a namespace connect arrived
//   DISCONNECTED {reason}
//   STATUS {url, body, contentType}                  a status report
//   PONG {}                                          the client answered a ping
//   ACKED {err, resp}                                an acknowledgement came back
// A second, plain HTTP server on 127.0.0.1 (its port printed as CONTROL {port}
// right after LISTENING) takes POST /control with {"action": ...}, which acts
// on every connected socket:
//   emit {items}         emit the event named by the socket's "chatcode" header
//   emitWithAck {items}  the same, asking for an acknowledgement (ACKED {err, resp})
//   serverDisconnect     send "41" and close
//   closeTransport       drop the connection without a Socket.IO goodbye
//   raw {texts}          send these Engine.IO message texts unchanged
//   release              let held namespace connects through
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const { Server } = require('socket.io');

const config = JSON.parse(process.argv[2] || '{}');
const say = (tag, obj) => process.stdout.write(tag + ' ' + JSON.stringify(obj) + '\n');

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

const held = [];
let count = 0;

function act(action) {
  switch (action.action) {
    case 'emit':
      for (const s of io.of('/').sockets.values()) s.emit(s.handshake.headers.chatcode, ...(action.items || []));
      break;
    case 'serverDisconnect':
      for (const s of io.of('/').sockets.values()) s.disconnect(true);
      break;
    case 'closeTransport':
      for (const s of io.of('/').sockets.values()) s.conn.close();
      break;
    case 'emitWithAck':
      for (const s of io.of('/').sockets.values()) {
        s.timeout(10000).emit(s.handshake.headers.chatcode, ...(action.items || []), (err, ...resp) =>
          say('ACKED', { err: err ? String(err) : null, resp }));
      }
      break;
    case 'raw':
      // Engine.IO messages as given, so a test can send what no server would.
      for (const s of io.of('/').sockets.values()) for (const text of action.texts) s.conn.send(text);
      break;
    case 'release':
      while (held.length) held.shift()();
      break;
    default:
      return false;
  }
  return true;
}

async function handle(req, res) {
  const url = new URL(req.url, 'http://peer');
  const body = await readBody(req);
  if (req.method === 'POST' && url.pathname.endsWith('/status')) {
    say('STATUS', { url: req.url, body, contentType: req.headers['content-type'] || null });
    if (config.statusFault === 'hang') return;
    if (config.statusFault === 'cut') {
      res.writeHead(config.statusCode || 200, { 'Content-Type': 'text/plain', 'Content-Length': 64 });
      res.write('partial');
      return setImmediate(() => req.socket.destroy());
    }
    res.writeHead(config.statusCode || 200, { 'Content-Type': 'text/plain' });
    return res.end('');
  }
  res.writeHead(404);
  res.end();
}

const server = config.tlsCert
  ? https.createServer({ cert: fs.readFileSync(config.tlsCert), key: fs.readFileSync(config.tlsKey) })
  : http.createServer();
server.on('request', (req, res) => {
  if (!req.url.startsWith('/socket.io/')) handle(req, res);
});

const io = new Server(server, {
  transports: ['websocket'],
  perMessageDeflate: config.deflate ? { threshold: 0 } : false,
  pingInterval: config.pingInterval || 25000,
  pingTimeout: config.pingTimeout || 20000,
});

// A connection's end as the server sees it, whether or not its namespace
// connect was let through: a test can wait for it before releasing one held.
io.engine.on('connection', (conn) => conn.on('close', (reason) => say('ENGINE_CLOSED', { reason })));

io.use((socket, next) => {
  say('HANDSHAKE', { chatcode: socket.handshake.headers.chatcode || null });
  if (config.reject) return next(new Error(config.reject));
  if (config.hold) return held.push(() => next());
  next();
});

io.on('connection', (socket) => {
  count += 1;
  const ws = socket.conn.transport && socket.conn.transport.socket;
  say('CONNECTED', {
    chatcode: socket.handshake.headers.chatcode || null,
    offered: socket.request.headers['sec-websocket-extensions'] || null,
    deflate: !!(ws && ws.extensions && ws.extensions.includes('permessage-deflate')),
    count,
  });
  socket.on('disconnect', (reason) => say('DISCONNECTED', { reason }));
  socket.conn.on('packet', (packet) => {
    if (packet.type === 'pong') say('PONG', {});
  });
  for (const action of config.onConnect || []) {
    if (action.action === 'emit') socket.emit(socket.handshake.headers.chatcode, ...(action.items || []));
  }
});

const control = http.createServer(async (req, res) => {
  const body = await readBody(req);
  const ok = req.method === 'POST' && req.url === '/control' && act(JSON.parse(body));
  res.writeHead(ok ? 200 : 400, { 'Content-Type': 'text/plain' });
  res.end(ok ? 'ok' : 'unknown action');
});

control.listen(0, '127.0.0.1', () => {
  server.listen(config.port || 0, '127.0.0.1', () => {
    process.stdout.write('LISTENING ' + server.address().port + '\n');
    say('CONTROL', { port: control.address().port });
  });
});
process.on('SIGTERM', () => {
  io.close();
  process.exit(0);
});
