// The smallest real peer: a TCP server on 127.0.0.1 that sends every line it
// receives back to its sender and reports it on stdout as "GOT <line>".
// With EXIT_AT_START set it exits before listening (a peer that fails to start).
'use strict';
const net = require('net');

if (process.env.EXIT_AT_START) {
  console.log('failing on purpose');
  process.exit(3);
}

const server = net.createServer((socket) => {
  let pending = '';
  socket.setEncoding('utf8');
  socket.on('data', (chunk) => {
    pending += chunk;
    let newline;
    while ((newline = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, newline);
      pending = pending.slice(newline + 1);
      console.log('GOT ' + line);
      socket.write(line + '\n');
    }
  });
  socket.on('error', () => {});
});

server.listen(0, '127.0.0.1', () => {
  console.log('LISTENING ' + server.address().port);
});

process.on('SIGTERM', () => {
  console.log('STOPPING');
  server.close();
  process.exit(0);
});
