// The check of a Node against the interface's locked packages (scripts/node_engines.cjs), and the
// Node this build runs the interface's tools with, which must pass it.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const script = path.join(root, 'scripts', 'node_engines.cjs');
const uiLock = path.join(root, 'ui', 'package-lock.json');
const { satisfies, refusals } = require(script);

test('ranges as the packages write them', () => {
  const cases = [
    // range, version, accepted
    ['^20.19.0 || >=22.12.0', '20.19.0', true],
    ['^20.19.0 || >=22.12.0', '20.18.9', false],
    ['^20.19.0 || >=22.12.0', '21.0.0', false],
    ['^20.19.0 || >=22.12.0', '22.12.0', true],
    ['>= 20', '20.0.0', true],
    ['>= 20', '18.20.4', false],
    ['>=v12.22.7', '12.22.7', true],
    ['20 || >=22', '20.99.0', true],
    ['20 || >=22', '21.7.3', false],
    ['^0.2.3', '0.3.0', false],
    ['^0.0.3', '0.0.4', false],
    ['~1.2', '1.2.9', true],
    ['~1.2', '1.3.0', false],
    ['>1.2', '1.2.9', false],
    ['<=1.2', '1.2.9', true],
    ['<=1.2', '1.3.0', false],
    ['1.2.3 - 2.3', '2.3.9', true],
    ['1.2.3 - 2.3', '2.4.0', false],
    ['1.2.3 - 2.3', '1.2.2', false],
    ['>=14 <16', '15.1.0', true],
    ['>=14 <16', '16.0.0', false],
    ['*', '0.0.1', true],
    ['', '30.0.0', true],
  ];
  for (const [range, version, accepted] of cases) {
    assert.strictEqual(satisfies(version, range), accepted, `${version} in "${range}"`);
  }
  assert.strictEqual(satisfies('20.0.0', '>=twenty'), null);
});

test('a lock file: who refuses, other platforms\' builds aside', () => {
  const lock = {
    name: 'ui',
    packages: {
      '': { name: 'ui' },
      'node_modules/old-friendly': { version: '1.0.0', engines: { node: '>=8' } },
      'node_modules/@scope/tool': { version: '7.3.8', engines: { node: '^20.19.0 || >=22.12.0' } },
      'node_modules/a/node_modules/nested': { version: '2.0.0', engines: { node: '>=20' } },
      'node_modules/other-platform': { version: '4.0.0', optional: true, engines: { node: '>=99' } },
      'node_modules/no-engines': { version: '1.0.0' },
    },
  };
  assert.deepStrictEqual(refusals(lock, 'v18.20.4'), [
    { name: '@scope/tool', version: '7.3.8', range: '^20.19.0 || >=22.12.0' },
    { name: 'nested', version: '2.0.0', range: '>=20' },
  ]);
  assert.deepStrictEqual(refusals(lock, 'v24.0.0'), []);
  lock.packages['node_modules/odd'] = { version: '1.0.0', engines: { node: 'node 20' } };
  assert.throws(() => refusals(lock, 'v24.0.0'), /cannot read the engines range "node 20" of odd/);
});

function run(...args) {
  return spawnSync(process.execPath, [script, ...args], { encoding: 'utf8' });
}

test('Debian 12\'s Node 18 is refused by the interface\'s packages, by name', () => {
  const result = run(uiLock, 'v18.20.4');
  assert.strictEqual(result.status, 1, result.stderr);
  assert.match(result.stderr, /Node v18\.20\.4 cannot run the interface's tools/);
});

test('the Node this build runs the interface\'s tools with is accepted', () => {
  const result = run(uiLock);
  assert.strictEqual(result.status, 0, `${process.execPath}: ${result.stderr}`);
});

test('a lock file that cannot be read is an error of its own', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'node-engines-'));
  try {
    const broken = path.join(dir, 'package-lock.json');
    fs.writeFileSync(broken, '{"packages": ');
    const result = run(broken, 'v24.0.0');
    assert.strictEqual(result.status, 2);
    assert.match(result.stderr, /package-lock\.json: /);
    assert.strictEqual(run(path.join(dir, 'missing.json')).status, 2);
  } finally {
    fs.rmSync(dir, { recursive: true });
  }
});
