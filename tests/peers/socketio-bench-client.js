// The npm socket.io-client side of the connect benchmark. For each line read
// on stdin it connects a new client to the URL given as argument (WebSocket
// only, "chatcode" header "bench"), waits for the first "bench" event and
// prints "DONE <nanoseconds>" from the connect call to that event.
'use strict';
const readline = require('readline');
const { io } = require('socket.io-client');

const url = process.argv[2];
process.stdout.write('READY\n');
readline.createInterface({ input: process.stdin }).on('line', () => {
  const start = process.hrtime.bigint();
  const socket = io(url, {
    transports: ['websocket'],
    forceNew: true,
    reconnection: false,
    extraHeaders: { chatcode: 'bench' },
  });
  socket.once('bench', () => {
    const ns = process.hrtime.bigint() - start;
    socket.disconnect();
    process.stdout.write('DONE ' + ns + '\n');
  });
  socket.once('connect_error', (e) => process.stdout.write('FAIL ' + e.message + '\n'));
});
