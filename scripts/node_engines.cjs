#!/usr/bin/env node
// node scripts/node_engines.cjs LOCK_FILE [VERSION]
// Whether a Node can run the interface's tools: checks VERSION (default: the Node running this)
// against the `engines.node` range of every package in the lock file, as npm's engine-strict
// does when it installs them. Exit 0: accepted; 1: refused, naming who refuses; 2: the lock file
// or a range in it cannot be read. Plain CommonJS that any Node from 12 on runs, since telling an
// old Node apart is its job.
'use strict';
const fs = require('fs');

// [major, minor, patch] with each part a number, or null where missing or a wildcard; a part
// after a wildcard does not count (1.x.3 is 1.x).
function parsePartial(text) {
  const m = /^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?$/.exec(text);
  if (!m) return null;
  const parts = [m[1], m[2], m[3]].map((p) => (p === undefined || /^[xX*]$/.test(p) ? null : Number(p)));
  const wildcard = parts.indexOf(null);
  return wildcard < 0 ? parts : parts.map((p, i) => (i < wildcard ? p : null));
}

function compare(a, b) {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

const floor = (p) => p.map((x) => (x === null ? 0 : x));
// The first version past everything a partial covers: 1.2 -> 1.3.0, 1 -> 2.0.0.
function next(p) {
  const last = p[1] === null ? 0 : 1;
  return p.map((x, i) => (i < last ? x : i === last ? x + 1 : 0));
}

// One comparator as plain bounds [[op, version], ...] with op one of < <= > >= =.
function bounds(op, p) {
  if (p[0] === null) return op === '<' || op === '>' ? [['<', [0, 0, 0]]] : [];
  const low = floor(p);
  const high = p[2] === null ? next(p) : null;
  switch (op) {
    case '':
    case '=':
      return high ? [['>=', low], ['<', high]] : [['=', low]];
    case '>':
      return high ? [['>=', high]] : [['>', low]];
    case '>=':
      return [['>=', low]];
    case '<':
      return [['<', low]];
    case '<=':
      return high ? [['<', high]] : [['<=', low]];
    case '~':
    case '~>':
      return [['>=', low], ['<', p[1] === null ? [p[0] + 1, 0, 0] : [p[0], p[1] + 1, 0]]];
    case '^': {
      let upper;
      if (p[0] > 0 || p[1] === null) upper = [p[0] + 1, 0, 0];
      else if (p[1] > 0 || p[2] === null) upper = [0, p[1] + 1, 0];
      else upper = [0, 0, p[2] + 1];
      return [['>=', low], ['<', upper]];
    }
  }
  return null;
}

// The bounds of one set of a range (the text between two ||), or null when it cannot be read.
function parseSet(text) {
  const set = text.trim().replace(/(<=|>=|<|>|=|\^|~>|~)\s+/g, '$1');
  if (set === '') return [];
  const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(set);
  if (hyphen) {
    const from = parsePartial(hyphen[1]);
    const to = parsePartial(hyphen[2]);
    if (!from || !to) return null;
    const upper = to[0] === null ? [] : to[2] === null ? [['<', next(to)]] : [['<=', to]];
    return [['>=', floor(from)], ...upper];
  }
  const all = [];
  for (const token of set.split(/\s+/)) {
    const m = /^(<=|>=|<|>|=|\^|~>|~)?(.*)$/.exec(token);
    const p = parsePartial(m[2]);
    const b = p && bounds(m[1] || '', p);
    if (!b) return null;
    all.push(...b);
  }
  return all;
}

const holds = {
  '<': (c) => c < 0,
  '<=': (c) => c <= 0,
  '>': (c) => c > 0,
  '>=': (c) => c >= 0,
  '=': (c) => c === 0,
};

// true or false, or null when the range cannot be read.
function satisfies(version, range) {
  const v = parsePartial(version);
  if (!v || v.includes(null)) return null;
  let any = false;
  for (const text of range.split('||')) {
    const set = parseSet(text);
    if (!set) return null;
    if (set.every(([op, bound]) => holds[op](compare(v, bound)))) any = true;
  }
  return any;
}

// Packages of the lock file whose engines refuse the version: [{name, version, range}].
// Optional packages are left out, as npm only warns about them: they are other platforms' builds.
function refusals(lock, version) {
  const refused = [];
  for (const [path, entry] of Object.entries(lock.packages || {})) {
    const range = entry.engines && entry.engines.node;
    if (typeof range !== 'string' || entry.optional) continue;
    const name = path.slice(path.lastIndexOf('node_modules/') + 'node_modules/'.length) || lock.name;
    const ok = satisfies(version, range);
    if (ok === null) throw new Error(`cannot read the engines range "${range}" of ${name}`);
    if (!ok) refused.push({ name, version: entry.version, range });
  }
  return refused;
}

function main(args) {
  if (args.length < 1 || args.length > 2) {
    console.error('usage: node_engines.cjs LOCK_FILE [VERSION]');
    return 2;
  }
  const version = args[1] || process.version;
  let refused;
  try {
    refused = refusals(JSON.parse(fs.readFileSync(args[0], 'utf8')), version);
  } catch (e) {
    console.error(`node_engines: ${args[0]}: ${e.message}`);
    return 2;
  }
  if (refused.length === 0) return 0;
  const shown = refused.slice(0, 4).map((r) => `${r.name} ${r.version} (node ${r.range})`);
  const more = refused.length > shown.length ? `, and ${refused.length - shown.length} more` : '';
  console.error(`node_engines: Node ${version} cannot run the interface's tools: ` +
                `the engines of ${refused.length} of its packages refuse it: ${shown.join(', ')}${more}`);
  return 1;
}

if (require.main === module) process.exitCode = main(process.argv.slice(2));
module.exports = { satisfies, refusals };
