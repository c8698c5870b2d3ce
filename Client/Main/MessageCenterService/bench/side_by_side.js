// Drives a message bus with Node clients: PAIRS sender/receiver pairs, spread over at most
// MAX_PROCS processes (a pair in a process of its own up to that many pairs), every sender
// writing as fast as its socket takes it. MODE "hub" speaks the hub's
// protocol over the ws package; MODE "mqtt" publishes and subscribes at QoS 0 through the
// mqtt package (over WebSockets for a ws:// URL, plain MQTT for mqtt://). Prints one line,
// RESULT mode=... delivered=... rate=..., or appends it to $BENCH_RESULT_FILE when set.
//
//   node side_by_side.js driver MODE URL TOTAL PAIRS
'use strict';
const { fork } = require('child_process');

const WINDOW = 512;  // messages handed to the socket and not yet written out
const MAX_PROCS = 100;  // Node processes at most: 500 of them would not fit in memory
const START_MS = 300000;  // for every connection to be opened and registered
const RUN_MS = 600000;  // for every message to arrive once they all go
const PAD = '0123456789abcdef';

function now() { return Number(process.hrtime.bigint()) / 1e6; }

// One connection of either kind: send(to, text), on message(text), and a cut flag.
function connect(mode, url, name, onMessage, onReady) {
  if (mode === 'hub') {
    const WebSocket = require('ws');
    const ws = new WebSocket(url, { perMessageDeflate: false });
    const link = { cut: false, pending: 0 };
    ws.on('open', () => {
      ws.send(JSON.stringify({ type: 'conn', action: 'register', from: name, to: '', id: 0, data: { pid: process.pid } }));
    });
    let registered = false;
    ws.on('message', (data) => {
      const text = data.toString();
      if (!registered) {
        if (text.includes('"action":"register"') && text.includes('"return"')) { registered = true; onReady(); }
        return;
      }
      if (text.startsWith('{"type":"logic"') && !text.includes('"return"')) onMessage(text);
    });
    ws.on('close', () => { link.cut = true; });
    ws.on('error', () => { link.cut = true; });
    link.send = (to, action, data, done) => {
      link.pending++;
      ws.send(JSON.stringify({ type: 'logic', action, from: name, to, id: 0, data }), () => { link.pending--; done(); });
    };
    link.close = () => ws.close();
    return link;
  }
  const mqtt = require('mqtt');
  const client = mqtt.connect(url, { clientId: name + '-' + process.pid, clean: true, reconnectPeriod: 0 });
  const link = { cut: false, pending: 0 };
  client.on('connect', () => client.subscribe('bench/' + name, { qos: 0 }, () => onReady()));
  client.on('message', (topic, payload) => onMessage(payload.toString()));
  client.on('close', () => { link.cut = true; });
  client.on('error', () => { link.cut = true; });
  link.send = (to, action, data, done) => {
    link.pending++;
    client.publish('bench/' + to, JSON.stringify({ type: 'logic', action, from: name, to, id: 0, data }), { qos: 0 }, () => { link.pending--; done(); });
  };
  link.close = () => client.end(true);
  return link;
}

function tell(m) { if (process.connected) process.send(m); }

function pair(mode, url, index, count, handlers) {
  const rname = 'r' + index, sname = 's' + index;
  let received = 0, sent = 0, started = 0;
  let waiting = null;  // ping in flight: [seq, sent at]
  const rtts = [];
  let ready = 0;
  const receiver = connect(mode, url, rname, (text) => {
    if (text.includes('"action":"ping"')) {
      const seq = /"seq":(\d+)/.exec(text)[1];
      receiver.send(sname, 'pong', { seq: Number(seq) }, () => {});
      return;
    }
    if (++received === count) report(true);
  }, () => { if (++ready === 2) tell({ kind: 'ready' }); });
  const sender = connect(mode, url, sname, (text) => {
    if (waiting && text.includes('"action":"pong"')) {
      rtts.push(now() - waiting[1]);
      waiting = null;
      pingNext();
    }
  }, () => { if (++ready === 2) tell({ kind: 'ready' }); });

  // A cut sender sends no more: its pair is done with what its receiver got.
  const cutCheck = setInterval(() => { if (sender.cut && started) { clearInterval(cutCheck); report(true); } }, 200);
  let reported = false;
  function report(done) {
    if (reported) return;
    if (done) { reported = true; clearInterval(cutCheck); }
    tell({ kind: done ? 'done' : 'partial', received, sent, cut: sender.cut });
  }
  function pump() {
    while (sent < count && sender.pending < WINDOW && !sender.cut) {
      sender.send(rname, 'load', { seq: sent, pad: PAD }, pumpSoon);
      sent++;
    }
    if (sender.cut) process.send({ kind: 'done', received, sent, cut: true, ms: now() - started });
  }
  let scheduled = false;
  function pumpSoon() {
    if (scheduled || sent >= count) return;
    scheduled = true;
    setImmediate(() => { scheduled = false; pump(); });
  }
  let pings = 0, pingTotal = 0;
  function pingNext() {
    if (pings >= pingTotal) {
      tell({ kind: 'rtt', rtts });
      return;
    }
    waiting = [pings, now()];
    sender.send(rname, 'ping', { seq: pings++ }, () => {});
  }
  handlers.push((m) => {
    if (m.kind === 'go') { started = now(); pump(); }
    if (m.kind === 'ping' && m.index === index) { pingTotal = m.count; pingNext(); }
    if (m.kind === 'report') report(false);
    if (m.kind === 'stop') { receiver.close(); sender.close(); }
  });
}

function host(mode, url, first, step, pairs, count) {
  const handlers = [];
  for (let i = first; i < pairs; i += step) pair(mode, url, i, count, handlers);
  process.on('message', (m) => {
    for (const h of handlers) h(m);
    if (m.kind === 'stop') setTimeout(() => process.exit(0), 100);
  });
  process.on('disconnect', () => process.exit(0));
}

function percentile(values, q) {
  if (values.length === 0) return 0;
  const v = values.slice().sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.round(q * (v.length - 1)))];
}

function driver(mode, url, total, pairs) {
  const per = Math.floor(total / pairs);
  const procs = Math.min(pairs, MAX_PROCS);
  const children = [];
  let ready = 0, done = 0, delivered = 0, sentAll = 0, cut = 0, start = 0, end = 0;
  let finished = false;
  const finish = (extra) => {
    if (finished) return;
    finished = true;
    for (const c of children) if (c.connected) c.send({ kind: 'stop' });
    const line = `RESULT mode=${mode} delivered=${delivered} sent=${sentAll} cut=${cut} seconds=${((end - start) / 1000).toFixed(3)} rate=${Math.round(delivered / ((end - start) / 1000))} ${extra}`;
    if (process.env.BENCH_RESULT_FILE) require('fs').appendFileSync(process.env.BENCH_RESULT_FILE, line + '\n');
    else console.log(line);
    setTimeout(() => process.exit(0), 300);
  };
  // Out of time: what the unfinished pairs got so far counts as delivered.
  let timer = null;
  const giveUp = (why) => {
    end = now();
    for (const c of children) if (c.connected) c.send({ kind: 'report' });
    setTimeout(() => finish(`p50_ms=0 p99_ms=0 timeout=${why}`), 2000);
  };
  timer = setTimeout(() => giveUp('start'), START_MS);
  for (let i = 0; i < procs; i++) {
    const c = fork(__filename, ['host', mode, url, String(i), String(procs), String(pairs), String(per)]);
    children.push(c);
    c.on('message', (m) => {
      if (m.kind === 'ready' && ++ready === pairs) {
        clearTimeout(timer);
        timer = setTimeout(() => giveUp('run'), RUN_MS);
        start = now();
        for (const k of children) k.send({ kind: 'go' });
      }
      if (m.kind === 'partial') {
        delivered += m.received;
        sentAll += m.sent;
        if (m.cut) cut++;
      }
      if (m.kind === 'done') {
        delivered += m.received;
        sentAll += m.sent;
        if (m.cut) cut++;
        if (++done === pairs) {
          end = now();
          for (const k of children) k.send({ kind: 'ping', index: 0, count: 2000 });
        }
      }
      if (m.kind === 'rtt') {
        clearTimeout(timer);
        finish(`p50_ms=${percentile(m.rtts, 0.5).toFixed(3)} p99_ms=${percentile(m.rtts, 0.99).toFixed(3)}`);
      }
    });
  }
}

const [role, mode, url, a, b, c, d] = process.argv.slice(2);
if (role === 'driver') driver(mode, url, Number(a), Number(b));
else host(mode, url, Number(a), Number(b), Number(c), Number(d));
