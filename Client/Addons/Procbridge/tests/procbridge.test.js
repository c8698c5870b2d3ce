// Procbridge under the machine's node: real programs (fakeprog copies) started and ended.
// Calls whose console output matters run in a fresh node whose standard output is a file.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { once } = require('node:events');

const MODULE = process.env.PROCBRIDGE_NODE;
const FAKEPROG = process.env.FAKEPROG;
assert.ok(MODULE && FAKEPROG, 'PROCBRIDGE_NODE and FAKEPROG name the module and fakeprog');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'procbridge-'));
const leftovers = [];
after(() => {
  for (const pid of leftovers) {
    try { process.kill(pid, 'SIGKILL'); } catch (e) { /* already gone */ }
  }
  fs.rmSync(root, { recursive: true, force: true });
});

function freshDir(name) {
  const dir = path.join(root, name);
  fs.mkdirSync(dir);
  return dir;
}

function copyFakeprog(dir, name) {
  const file = path.join(dir, name);
  fs.copyFileSync(FAKEPROG, file);
  fs.chmodSync(file, 0o755);
  return file;
}

function sleepMs(ms) {
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
}

// fakeprog's records: [{argv: [...], cwd, pid}], values unescaped.
function readRecords(file) {
  if (!fs.existsSync(file)) return [];
  const unescape = (v) => v.replace(/\\(\\|n|r)/g, (m, c) => ({ '\\': '\\', n: '\n', r: '\r' })[c]);
  const records = [];
  let current = null;
  for (const line of fs.readFileSync(file, 'utf8').split('\n')) {
    if (line === 'begin') current = { argv: [] };
    else if (line === 'end' && current) { records.push(current); current = null; }
    else if (current) {
      const eq = line.indexOf('=');
      const key = line.slice(0, eq);
      const value = unescape(line.slice(eq + 1));
      if (key.startsWith('argv[')) current.argv.push(value);
      else if (key === 'cwd') current.cwd = value;
      else if (key === 'pid') current.pid = Number(value);
    }
  }
  return records;
}

function waitForRecords(file, count) {
  for (let i = 0; i < 1000 && readRecords(file).length < count; i++) sleepMs(10);
  return readRecords(file);
}

// Runs fn(bridge) in a new node with the module loaded, in folder `cwd`; gives back what fn
// returned (through a file), the status and what the module printed.
let runs = 0;
function inFreshNode(cwd, fn, env = {}) {
  const base = path.join(root, `run${runs++}`);
  const out = fs.openSync(`${base}.out`, 'w');
  const err = fs.openSync(`${base}.err`, 'w');
  const script = `
    const bridge = require(process.env.PROCBRIDGE_NODE);
    const result = (${fn.toString()})(bridge);
    require('fs').writeFileSync(${JSON.stringify(`${base}.json`)},
        JSON.stringify({ result: result === undefined ? '<undefined>' : result }));`;
  const run = cp.spawnSync(process.execPath, ['-e', script], {
    cwd, env: { ...process.env, ...env }, stdio: ['ignore', out, err], timeout: 120000,
  });
  fs.closeSync(out);
  fs.closeSync(err);
  const stderr = fs.readFileSync(`${base}.err`, 'utf8');
  assert.equal(run.status, 0, stderr);
  return {
    result: JSON.parse(fs.readFileSync(`${base}.json`, 'utf8')).result,
    stdout: fs.readFileSync(`${base}.out`, 'utf8'),
  };
}

test('the module loads in a fresh node with exactly its two functions', () => {
  const { result, stdout } = inFreshNode(root, (bridge) =>
    Object.keys(bridge).sort().map((k) => `${k}:${typeof bridge[k]}`));
  assert.deepEqual(result, ['killProcess:function', 'shellExecute:function']);
  assert.equal(stdout, '');
});

test('shellExecute splits the command line, starts in the runtime folder and does not wait', () => {
  const dir = freshDir('start');
  const work = freshDir('start-work');
  copyFakeprog(dir, 'my prog');
  const record = path.join(dir, 'record.txt');
  const command = `"${dir}/my prog.exe" plain "two words" "say \\"hi\\"" C:\\a\\b.txt 中文 "ü x"`;
  const { result, stdout } = inFreshNode(work, (bridge) => bridge.shellExecute(process.env.CMD),
    { CMD: command, FAKEPROG_RECORD: record, FAKEPROG_SLEEP_MS: '60000' });
  assert.equal(result, true);
  assert.equal(stdout, '');
  const [started] = waitForRecords(record, 1);
  assert.ok(started, 'the program ran');
  leftovers.push(started.pid);
  assert.deepEqual(started.argv,
    [`${dir}/my prog`, 'plain', 'two words', 'say "hi"', 'C:\\a\\b.txt', '中文', 'ü x']);
  assert.equal(started.cwd, work);
  // The runtime has ended already while the program sleeps on: nobody waited for it.
  process.kill(started.pid, 0);
});

test('shellExecute of a program that is not there answers false and prints 2', () => {
  const dir = freshDir('missing');
  const { result, stdout } = inFreshNode(dir, (bridge) => bridge.shellExecute(process.env.CMD),
    { CMD: `${dir}/missing.exe a b` });
  assert.equal(result, false);
  assert.equal(stdout, '2');
});

test('shellExecute without an argument starts the program named "undefined"', () => {
  const dir = freshDir('undefined');
  copyFakeprog(dir, 'undefined');
  const record = path.join(dir, 'record.txt');
  const { result } = inFreshNode(dir, (bridge) => bridge.shellExecute(),
    { FAKEPROG_RECORD: record });
  assert.equal(result, true);
  const [started] = waitForRecords(record, 1);
  assert.deepEqual(started.argv, ['undefined']);
});

test('a started program that ended leaves no zombie in the runtime', () => {
  const dir = freshDir('zombie');
  copyFakeprog(dir, 'quick');
  const record = path.join(dir, 'record.txt');
  // The runtime lives on after the child ended and looks at the child's state itself.
  const { result } = inFreshNode(dir, (bridge) => {
    const fs = require('fs');
    const wait = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);
    if (!bridge.shellExecute('quick.exe')) return 'not started';
    let pid = 0;
    for (let i = 0; i < 1000 && !pid; i++) {
      const text = fs.existsSync(process.env.FAKEPROG_RECORD) ?
        fs.readFileSync(process.env.FAKEPROG_RECORD, 'utf8') : '';
      const m = /\npid=(\d+)\n/.exec(text);
      if (m && text.includes('\nend\n')) pid = Number(m[1]); else wait(10);
    }
    if (!pid) return 'no record';
    // A zombie keeps its /proc entry; once reaped the entry goes.
    for (let i = 0; i < 2000; i++) {
      if (!fs.existsSync(`/proc/${pid}`)) return 'gone';
      wait(10);
    }
    return 'still there';
  }, { FAKEPROG_RECORD: record });
  assert.equal(result, 'gone');
});

test('killProcess ends the first listed process of exactly that image name', async (t) => {
  const dir = freshDir('kill');
  const name = `notepad${process.pid}`;
  copyFakeprog(dir, name);
  const rows = [
    { arg: `${name}.exe`, endsFirst: true, printed: '查找的进程存在\n' },
    { arg: `${name.toUpperCase()}.EXE`, endsFirst: false, printed: '' },
    { arg: `N${name.slice(1)}.exe`, endsFirst: false, printed: '' },
    { arg: '', endsFirst: false, printed: '' },
    { arg: `nobody${process.pid}.exe`, endsFirst: false, printed: '' },
  ];
  for (const row of rows) {
    await t.test(`killProcess(${JSON.stringify(row.arg)})`, async () => {
      // They ignore SIGTERM: only an end without grace stops them.
      const sleepers = [0, 1].map(() => cp.spawn(path.join(dir, name), [], {
        stdio: 'ignore',
        env: { ...process.env, FAKEPROG_SLEEP_MS: '60000', FAKEPROG_IGNORE_TERM: '1' },
      }));
      for (const s of sleepers) leftovers.push(s.pid);
      const exits = sleepers.map((s) => once(s, 'exit'));
      // The platform lists processes by id: the lower id is the first listed.
      sleepers.sort((a, b) => a.pid - b.pid);
      const { result, stdout } = inFreshNode(dir, (bridge) => bridge.killProcess(process.env.ARG),
        { ARG: row.arg });
      assert.equal(result, '<undefined>');
      assert.equal(stdout, row.printed);
      const state = (pid) => {
        const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
        return stat.slice(stat.lastIndexOf(')') + 2)[0];
      };
      // Ended processes are still our unreaped children here, so /proc shows them as zombies.
      assert.equal(state(sleepers[0].pid) === 'Z', row.endsFirst);
      assert.notEqual(state(sleepers[1].pid), 'Z');
      for (const s of sleepers) s.kill('SIGKILL');
      await Promise.all(exits);
    });
  }
});
