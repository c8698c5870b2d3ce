// Packbridge's script functions under the machine's node, on real folders and archives.
// Each case runs in a fresh node, so that an uncaught exception there is the case's own.
'use strict';
const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const cp = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const MODULE = process.env.PACKBRIDGE_NODE;
assert.ok(MODULE, 'PACKBRIDGE_NODE names the module');

const root = fs.mkdtempSync(path.join(os.tmpdir(), 'packbridge-'));
after(() => fs.rmSync(root, { recursive: true, force: true }));

let cases = 0;
function caseDir() {
  const dir = path.join(root, `case${cases++}`);
  fs.mkdirSync(path.join(dir, 'data', 'sub'), { recursive: true });
  fs.writeFileSync(path.join(dir, 'data', 'a.txt'), 'alpha');
  fs.writeFileSync(path.join(dir, 'data', 'sub', 'b.txt'), 'beta');
  return dir;
}

// Runs `fn(bridge, dir, done)` in a new node; `done(value)` hands back the result. Gives that
// value and the node's exit status.
function inFreshNode(dir, fn) {
  const resultFile = path.join(dir, 'result.json');
  const script = `
    const bridge = require(process.env.PACKBRIDGE_NODE);
    const done = (value) => require('fs').writeFileSync(${JSON.stringify(resultFile)},
        JSON.stringify(value));
    (${fn.toString()})(bridge, ${JSON.stringify(dir)}, done);`;
  const run = cp.spawnSync(process.execPath, ['-e', script], {
    stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8', timeout: 120000,
  });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(fs.readFileSync(resultFile, 'utf8'));
}

test('the module exposes its two functions', () => {
  const dir = caseDir();
  const keys = inFreshNode(dir, (bridge, d, done) =>
    done(Object.keys(bridge).sort().map((k) => `${k}:${typeof bridge[k]}`)));
  assert.deepEqual(keys, ['unZipFile:function', 'updateZipFile:function']);
});

test('updateZipFile answers at once and calls back with (null, 0)', () => {
  const dir = caseDir();
  const result = inFreshNode(dir, (bridge, d, done) => {
    const fs = require('fs');
    const archive = `${d}/pack.zip`;
    const returned = bridge.updateZipFile(`${d}/data`, archive, function (error, code) {
      done({ returned: String(returned), existedAtReturn, error, code,
             receiverIsGlobal: this === globalThis, exists: fs.existsSync(archive) });
    });
    const existedAtReturn = fs.existsSync(archive);
  });
  assert.deepEqual(result, { returned: 'undefined', existedAtReturn: false, error: null, code: 0,
                             receiverIsGlobal: true, exists: true });
});

test('unZipFile brings the files back, and a missing archive calls back with 1004', () => {
  const dir = caseDir();
  const result = inFreshNode(dir, (bridge, d, done) => {
    const fs = require('fs');
    bridge.updateZipFile(`${d}/data`, `${d}/pack.zip`, () => {
      bridge.unZipFile(`${d}/pack.zip`, `${d}/中文 out`, (e1, extracted) => {
        bridge.unZipFile(`${d}/missing.zip`, `${d}/out2`, (e2, missing) => {
          done({ extracted, missing, e2,
                 b: fs.readFileSync(`${d}/中文 out/sub/b.txt`, 'utf8') });
        });
      });
    });
  });
  assert.deepEqual(result, { extracted: 0, missing: 1004, e2: null, b: 'beta' });
});

test('a throwing callback is an uncaught exception and later calls still work', () => {
  const dir = caseDir();
  const result = inFreshNode(dir, (bridge, d, done) => {
    const seen = [];
    process.on('uncaughtException', (error) => {
      seen.push(error.message);
      bridge.unZipFile(`${d}/missing.zip`, `${d}/out`, (e, code) => done({ seen, code }));
    });
    bridge.unZipFile(`${d}/missing.zip`, `${d}/out`, () => { throw new Error('from the callback'); });
  });
  assert.deepEqual(result, { seen: ['from the callback'], code: 1004 });
});

test('two syncs on different archives both call back', () => {
  const dir = caseDir();
  const result = inFreshNode(dir, (bridge, d, done) => {
    const codes = {};
    for (const name of ['one', 'two']) {
      bridge.updateZipFile(`${d}/data`, `${d}/${name}.zip`, (e, code) => {
        codes[name] = code;
        if (Object.keys(codes).length === 2) done(codes);
      });
    }
  });
  assert.deepEqual(result, { one: 0, two: 0 });
  for (const name of ['one', 'two']) assert.ok(fs.statSync(path.join(dir, `${name}.zip`)).size > 0);
});

test('without a function the work still runs and nothing is called', () => {
  const dir = caseDir();
  const result = inFreshNode(dir, (bridge, d, done) => {
    bridge.updateZipFile(`${d}/data`, `${d}/quiet.zip`, 'not a function');
    bridge.updateZipFile(`${d}/data`, `${d}/quiet2.zip`);
    // The node ends once the queued work is done; the archives show that it ran.
    process.on('exit', () => done(require('fs').readdirSync(d).filter((n) => n.endsWith('.zip'))
      .sort()));
  });
  assert.deepEqual(result, ['quiet.zip', 'quiet2.zip']);
});

test('values that cannot become text throw in the caller; missing ones read "undefined"', () => {
  const dir = caseDir();
  const result = inFreshNode(dir, (bridge, d, done) => {
    let thrown = '';
    try { bridge.updateZipFile(Symbol('x'), `${d}/pack.zip`, () => {}); } catch (e) {
      thrown = e.constructor.name;
    }
    const fs = require('fs');
    process.chdir(d);
    fs.mkdirSync('undefined');
    fs.writeFileSync('undefined/u.txt', 'u');
    bridge.updateZipFile(undefined, `${d}/u.zip`, (e, code) =>
      done({ thrown, code, made: fs.statSync(`${d}/u.zip`).size > 0 }));
  });
  assert.deepEqual(result, { thrown: 'TypeError', code: 0, made: true });
});
