// A peer written with the npm package ws: registers as "main", checks the presence texts,
// answers the C++ client's "hello" with "hello_ack" and ends with 0 when all went as agreed.
'use strict';
const WebSocket = require('ws');

const port = process.argv[2];
const ws = new WebSocket(`ws://127.0.0.1:${port}/`);
let step = 'register';

function fail(why) {
  console.error(`ws peer: ${why} (at ${step})`);
  process.exit(2);
}

setTimeout(() => fail('timed out'), 15000).unref();

ws.on('open', () => {
  ws.send(JSON.stringify({type: 'conn', action: 'register', from: 'main', to: '', id: 0,
                          data: {pid: process.pid}}));
});

ws.on('message', (raw, isBinary) => {
  if (isBinary) fail('binary frame from the hub');
  const m = JSON.parse(raw.toString('utf8'));
  if (step === 'register') {
    if (m.action !== 'register' || !m.return || m.return.code !== 0) fail(raw.toString());
    step = 'wait-eb';
    return;
  }
  if (step === 'wait-eb') {
    // Presence texts come until the C++ client "eb" is there too.
    if (m.type === 'conn' && m.action === 'online' && m.data.eb && m.data.main) {
      if (m.data.main.pid !== process.pid) fail('own pid not in "online"');
      step = 'ask-list';
      ws.send(JSON.stringify({type: 'conn', action: 'list', from: 'main', to: '', id: 0}));
    }
    return;
  }
  if (step === 'ask-list') {
    if (m.action === 'list' && m.return) return;  // the reply; the list itself follows
    if (m.action === 'list') {
      if (JSON.stringify(m.data.list) !== '["eb","main"]') fail('list ' + raw.toString());
      step = 'online-after-list';
    }
    return;
  }
  if (step === 'online-after-list') {
    if (m.action !== 'online') fail('expected online, got ' + raw.toString());
    step = 'hello';
    ws.send(JSON.stringify({type: 'logic', action: 'ready', from: 'main', to: 'eb', id: 0,
                            data: ''}));
    return;
  }
  if (step === 'hello') {
    if (m.action === 'ready' && m.return) {
      if (m.return.code !== 0) fail('ready refused');
      return;
    }
    if (m.type === 'logic' && m.action === 'hello') {
      if (m.from !== 'eb' || m.data.n !== 1 || m.data.text !== '\u4e2d\u6587') {
        fail('hello ' + raw.toString());
      }
      step = 'ack';
      ws.send(JSON.stringify({type: 'logic', action: 'hello_ack', from: 'main', to: 'eb', id: 0,
                              data: {n: m.data.n + 1, text: m.data.text}}));
    }
    return;
  }
  if (step === 'ack') {
    if (m.action === 'hello_ack' && m.return && m.return.code === 0) {
      step = 'done';
      ws.close(1000);
    }
  }
});

ws.on('close', () => process.exit(step === 'done' ? 0 : 3));
ws.on('error', (e) => fail(e.message));
