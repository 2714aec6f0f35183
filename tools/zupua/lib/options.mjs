// tools/zupua/lib/options.mjs: the gateway's command line, and the bus options found as zup's own tools find them.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// [name, value name ('' for a switch), help]; names are compared without regard to case.
export const GATEWAY_OPTIONS = [
  ['-endpoint', 'URL', 'the OPC UA server, opc.tcp://HOST:PORT[/PATH] (required)'],
  ['-map', 'FILE', 'renames: lines "NAME = BROWSE.PATH" or "NAME = NODEID"'],
  ['-list', '', 'connect, print the names served (name, type, access, NodeId) and exit'],
  ['-time-node', 'NAME', 'model time from this node (seconds), else the server clock since the gateway started'],
  ['-ua-user', 'NAME', 'user name for the OPC UA server'],
  ['-ua-password-file', 'FILE', 'file whose first line is the OPC UA password (chmod 600)'],
  ['-security', 'MODE', 'None (default), Sign or SignAndEncrypt'],
  ['-policy', 'NAME', 'security policy with Sign or SignAndEncrypt (default Basic256Sha256)'],
  ['-cert', 'FILE', "the gateway's OPC UA certificate (PEM; default: one made in the PKI folder)"],
  ['-key', 'FILE', 'its private key (PEM, chmod 600)'],
  ['-accept-server-cert', '', "trust the server's certificate when it is not yet trusted (see docs/opcua.md)"],
  ['-pki', 'DIR', 'PKI folder: trusted and rejected server certificates (default ~/.config/zup/zupua-pki)'],
  ['-no-cache', '', 'read every value from the server (no subscription cache)'],
  ['-verbose', '', "show the OPC UA library's own warnings"],
];
export const BUS_OPTIONS = [
  ['-host', 'HOST[:PORT]', 'broker to connect to (else ZELQ_BROKER, the settings store, localhost:1883)'],
  ['-instance', 'NAME', 'bus namespace (else ZELQ_INSTANCE, else the default namespace)'],
  ['-user', 'NAME', 'user name for the broker (else ZELQ_USER, the settings store)'],
  ['-password-file', 'FILE', 'file whose first line is the password (else ZELQ_PASSWORD_FILE, ZELQ_PASSWORD, ...)'],
  ['-cafile', 'FILE', 'CA certificate: connect with TLS (else ZELQ_CAFILE, the settings store)'],
  ['-certfile', 'FILE', 'client certificate for TLS (else ZELQ_CERTFILE, the settings store)'],
  ['-keyfile', 'FILE', 'key of the client certificate (else ZELQ_KEYFILE, the settings store)'],
];

export function usageText() {
  const line = ([name, value, help]) => `  ${`${name} ${value}`.trim().padEnd(22)} ${help}\n`;
  return 'usage: zupua -endpoint opc.tcp://HOST:PORT [options]\n' +
    'Serves the variables of an OPC UA server to zup\'s message bus as a simulator.\n' +
    'Options:\n' + GATEWAY_OPTIONS.map(line).join('') +
    'Bus options:\n' + BUS_OPTIONS.map(line).join('') +
    line(['--help', '', 'show this text']) + line(['--version', '', 'show the version']) +
    'Environment:\n' +
    line(['ZELQ_BROKER', '', 'broker HOST[:PORT] when -host is not given']) +
    line(['ZELQ_INSTANCE', '', 'bus namespace when -instance is not given']) +
    line(['ZUP_SETTINGS', '', 'the settings store (else ~/.config/zup/settings); [bus] and [opcua] entries']) +
    'See docs/opcua.md and zupua(1).\n';
}

// { options: Map(lower-case name -> value, true for a switch), help, version, error }.
export function parseArgs(argv) {
  const known = new Map([...GATEWAY_OPTIONS, ...BUS_OPTIONS].map(([name, value]) => [name, value !== '']));
  const parsed = { options: new Map(), help: false, version: false, error: '' };
  const fail = (text) => { if (!parsed.error) parsed.error = text; };
  for (let k = 0; k < argv.length; ++k) {
    const arg = argv[k];
    if (['-h', '-help', '--help'].includes(arg)) { parsed.help = true; continue; }
    if (arg === '--version') { parsed.version = true; continue; }
    const name = arg.toLowerCase();
    if (!known.has(name)) { fail(arg.startsWith('-') ? `unknown option ${arg}` : `unexpected argument ${arg}`); continue; }
    if (!known.get(name)) { parsed.options.set(name, true); continue; }
    if (k + 1 >= argv.length) { fail(`option ${arg} needs a value`); continue; }
    parsed.options.set(name, argv[++k]);
  }
  return parsed;
}

export function settingsPath(env = process.env) {
  if (env.ZUP_SETTINGS) return env.ZUP_SETTINGS;
  if (env.XDG_CONFIG_HOME) return path.join(env.XDG_CONFIG_HOME, 'zup/settings');
  return path.join(env.HOME || os.homedir(), '.config/zup/settings');
}

// The entries of one [section] of the settings store; an absent store has none.
export function readSettings(section, file = settingsPath()) {
  const entries = new Map();
  let text;
  try { text = fs.readFileSync(file, 'utf8'); } catch { return entries; }
  let current = '';
  for (const raw of text.split('\n')) {
    const line = raw.replace(/\s#.*$/, '').trim();
    if (!line || line.startsWith('#') || line.startsWith(';')) continue;
    const head = line.match(/^\[(.+)\]$/);
    if (head) { current = head[1].trim(); continue; }
    const eq = line.indexOf('=');
    if (current === section && eq > 0) entries.set(line.slice(0, eq).trim(), line.slice(eq + 1).trim());
  }
  return entries;
}

// A secret is readable by its owner alone: the problem, or ''.
export function privateFileProblem(file, what) {
  let info;
  try { info = fs.statSync(file); } catch { return `cannot read the ${what} ${file}`; }
  if (info.mode & 0o077) return `the ${what} ${file} is open to group or others (chmod 600 it); not used`;
  return '';
}

// The first line of a password file, or { problem }.
export function readPasswordFile(file) {
  const problem = privateFileProblem(file, 'password file');
  if (problem) return { problem };
  try {
    return { password: fs.readFileSync(file, 'utf8').split('\n')[0].replace(/\r$/, '') };
  } catch {
    return { problem: `cannot read the password file ${file}` };
  }
}

// HOST[:PORT] or [V6]:PORT, or null when it does not parse.
export function parseBroker(text) {
  const v6 = text.match(/^\[([0-9A-Fa-f:.]+)\](?::(\d+))?$/);
  const plain = text.match(/^([^:\[\]\s]+)(?::(\d+))?$/);
  const match = v6 || plain;
  if (!match) return null;
  const port = match[2] === undefined ? 1883 : Number(match[2]);
  if (!Number.isInteger(port) || port < 1 || port > 65535) return null;
  return { host: match[1], port };
}

// Broker, namespace, credentials and TLS files: option, else environment, else settings store [bus].
export function busSettings(options, env = process.env) {
  const store = readSettings('bus');
  const pick = (option, variable, key) => options.get(option) ?? (variable && env[variable]) ?? (key && store.get(key)) ?? '';
  const out = { problem: '' };
  const brokerOption = options.get('-host');
  const candidates = brokerOption !== undefined ? [brokerOption] : [env.ZELQ_BROKER, store.get('broker'), 'localhost:1883'];
  for (const candidate of candidates) {
    if (candidate === undefined) continue;
    out.broker = parseBroker(candidate);
    if (out.broker) break;
    if (brokerOption !== undefined) out.problem = `-host ${brokerOption} is not HOST[:PORT]`;
  }
  out.instance = options.get('-instance') ?? env.ZELQ_INSTANCE ?? 'default';
  out.user = pick('-user', 'ZELQ_USER', 'user');
  out.cafile = pick('-cafile', 'ZELQ_CAFILE', 'cafile');
  out.certfile = pick('-certfile', 'ZELQ_CERTFILE', 'certfile');
  out.keyfile = pick('-keyfile', 'ZELQ_KEYFILE', 'keyfile');
  const fail = (text) => { if (!out.problem) out.problem = text; };
  if (out.user) {
    const file = options.get('-password-file') ?? env.ZELQ_PASSWORD_FILE;
    let found = {};
    if (file) found = readPasswordFile(file);
    else if (env.ZELQ_PASSWORD !== undefined) found = { password: env.ZELQ_PASSWORD };
    else if (store.has('password_file')) found = readPasswordFile(store.get('password_file'));
    else if (store.has('password')) {
      const problem = privateFileProblem(settingsPath(env), 'settings store');
      found = problem ? { problem } : { password: store.get('password') };
    }
    if (found.problem) fail(found.problem);
    out.password = found.password;
    if (out.user === '-' || /[/+#%\x00-\x1f\x7f]/.test(out.user)) fail('the user name may not be "-" nor hold /, +, #, % or control characters');
  }
  if (!out.certfile !== !out.keyfile) fail('a client certificate needs its key, and a key its certificate');
  if (out.certfile && !out.cafile) fail('a client certificate needs TLS: give the CA file too');
  if (out.keyfile) { const problem = privateFileProblem(out.keyfile, 'key file'); if (problem) fail(problem); }
  return out;
}
