// tools/zupua/lib/names.mjs: the gateway's names: browse paths below Objects, NodeIds, -map renames, and paths that name two nodes.
import fs from 'node:fs';

export const MAX_NODES = 100000;  // the browse stops here: a larger address space is served by NodeId and -map
export const MAX_DEPTH = 32;

// A NodeId as written in a name: ns=2;s=Tank.Level, i=2258, ns=1;g=..., ns=1;b=...
export function looksLikeNodeId(name) {
  return /^(ns=\d+;)?[isgb]=./.test(name);
}

// The lines of a -map file, "NAME = TARGET" (a browse path or a NodeId): { entries: [[name, target]], problems }.
export function readMap(file) {
  let text;
  try { text = fs.readFileSync(file, 'utf8'); } catch (error) { return { entries: [], problems: [`cannot read the map ${file}: ${error.code ?? error.message}`] }; }
  const entries = [], problems = [];
  text.split('\n').forEach((raw, index) => {
    const line = raw.trim();
    if (!line || line.startsWith('#')) return;
    const eq = line.indexOf('=');
    const name = eq > 0 ? line.slice(0, eq).trim() : '';
    const target = eq > 0 ? line.slice(eq + 1).trim() : '';
    if (!name || !target) problems.push(`${file}:${index + 1}: not "NAME = BROWSE.PATH" nor "NAME = NODEID"`);
    else entries.push([name, target]);
  });
  return { entries, problems };
}

// Paths found by the browse: each path to the set of NodeIds (as text) it names.
export class NameTable {
  constructor() {
    this.paths = new Map();   // path -> Set of node ids
    this.lower = new Map();   // lower-case path -> Set of paths
    this.aliases = new Map(); // -map name (and \0 + its lower case) -> target
  }
  add(path, nodeId) {
    let nodes = this.paths.get(path);
    if (!nodes) {
      this.paths.set(path, (nodes = new Set()));
      const key = path.toLowerCase();
      if (!this.lower.has(key)) this.lower.set(key, new Set());
      this.lower.get(key).add(path);
    }
    nodes.add(nodeId);
  }
  // { nodeId } for a name that names one node, { ambiguous: [ids] } for a path of several, or {}.
  alias(name, target) {
    this.aliases.set(name, target);
    this.aliases.set(`\0${name.toLowerCase()}`, target);  // zup's names are not case-sensitive
  }
  lookup(name, depth = 0) {
    const target = this.aliases.get(name) ?? this.aliases.get(`\0${name.toLowerCase()}`);
    if (target !== undefined && depth < 4) return this.lookup(target, depth + 1);
    let nodes = this.paths.get(name);
    if (!nodes) {
      const spellings = this.lower.get(name.toLowerCase());  // zup's names are not case-sensitive
      if (spellings?.size === 1) nodes = this.paths.get([...spellings][0]);
    }
    if (nodes?.size === 1) return { nodeId: [...nodes][0] };
    if (nodes?.size > 1) return { ambiguous: [...nodes] };
    if (looksLikeNodeId(name)) return { nodeId: name };
    return {};
  }
  ambiguousPaths() {
    return [...this.paths].filter(([, nodes]) => nodes.size > 1).map(([path, nodes]) => [path, [...nodes]]);
  }
}
