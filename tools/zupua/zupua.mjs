#!/usr/bin/env node
// tools/zupua/zupua.mjs: the OPC UA gateway: serves the variables of an OPC UA server to zup's bus as a simulator.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs, usageText, busSettings, readPasswordFile, privateFileProblem, readSettings } from './lib/options.mjs';
import { readMap } from './lib/names.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const log = (text) => process.stderr.write(`zupua: ${text}\n`);
const fail = (text) => { log(text); process.exit(2); };

function version() {
  return JSON.parse(fs.readFileSync(path.join(here, 'package.json'), 'utf8')).version;
}

// The OPC UA side's settings: options, else the settings store's [opcua] entries.
function serverConfig(options) {
  const store = readSettings('opcua');
  const get = (option, key) => options.get(option) ?? store.get(key);
  const endpoint = get('-endpoint', 'endpoint');
  if (!endpoint) fail('no -endpoint: give the OPC UA server as -endpoint opc.tcp://HOST:PORT');
  if (!/^opc\.tcp:\/\/[^/\s]+/.test(endpoint)) fail(`-endpoint ${endpoint} is not opc.tcp://HOST:PORT[/PATH]`);
  const securityMode = get('-security', 'security') ?? 'None';
  if (!['None', 'Sign', 'SignAndEncrypt'].includes(securityMode)) fail(`-security ${securityMode}: give None, Sign or SignAndEncrypt`);
  const config = {
    endpoint, securityMode,
    securityPolicy: get('-policy', 'policy'),
    certificateFile: get('-cert', 'cert'),
    privateKeyFile: get('-key', 'key'),
    pki: get('-pki', 'pki') ?? path.join(process.env.XDG_CONFIG_HOME || path.join(process.env.HOME || '/tmp', '.config'), 'zup/zupua-pki'),
    timeNode: get('-time-node', 'time_node'),
    userName: get('-ua-user', 'user'),
    noCache: Boolean(options.get('-no-cache')),
    acceptServerCert: Boolean(options.get('-accept-server-cert')),
  };
  if (!config.certificateFile !== !config.privateKeyFile) fail('-cert needs -key, and -key needs -cert');
  if (config.privateKeyFile) { const problem = privateFileProblem(config.privateKeyFile, 'key file'); if (problem) fail(problem); }
  if (config.userName) {
    const file = get('-ua-password-file', 'password_file');
    if (!file) fail('-ua-user needs -ua-password-file (the password is never given on the command line)');
    const { password, problem } = readPasswordFile(file);
    if (problem) fail(problem);
    config.password = password;
  }
  const mapFile = get('-map', 'map');
  if (mapFile) {
    const { entries, problems } = readMap(mapFile);
    if (problems.length) fail(problems.join('\nzupua: '));
    config.map = entries;
  }
  return config;
}

async function listNames(server) {
  const out = [];
  for (const path of [...server.names.paths.keys()].sort()) {
    const found = await server.resolve(path);
    if (found.node) out.push(`${path}\t${found.node.kind}\t${found.node.writable ? 'writable' : 'read-only'}\t${found.node.nodeId}`);
  }
  for (const [path, nodes] of server.names.ambiguousPaths()) out.push(`${path}\tambiguous\t${nodes.join(' ')}`);
  for (const [name] of server.config.map ?? []) {
    const found = await server.resolve(name);
    out.push(found.node ? `${name}\t${found.node.kind}\t${found.node.writable ? 'writable' : 'read-only'}\t${found.node.nodeId}` : `${name}\tunknown\t-map names nothing the server serves`);
  }
  process.stdout.write(out.map((line) => `${line}\n`).join(''));
}

async function main() {
  const parsed = parseArgs(process.argv.slice(2));
  if (parsed.help) { process.stdout.write(usageText()); return; }
  if (parsed.version) { process.stdout.write(`zupua ${version()}\n`); return; }
  if (parsed.error) fail(`${parsed.error} (zupua --help lists the options)`);
  const config = serverConfig(parsed.options);
  const bus = busSettings(parsed.options);
  if (bus.problem) fail(bus.problem);

  // node-opcua is loaded only now, so that --help and option errors are quick; its own log
  // (set when it loads) shows only with -verbose.
  if (!parsed.options.get('-verbose')) process.env.NODEOPCUA_LOG_LEVEL ??= '2';
  const { UaServer, quietLibrary } = await import('./lib/opcua.mjs');
  if (!parsed.options.get('-verbose')) quietLibrary();
  const server = new UaServer(config);
  // Each new reason is said, a lasting one once a minute.
  let lastReason = '', saidAt = 0;
  server.on('retry', (reason, delay) => {
    if (reason === lastReason && Date.now() - saidAt < 60000) return;
    lastReason = reason;
    saidAt = Date.now();
    log(`${reason}; trying again (in ${delay / 1000} s, then at most every 10 s)`);
  });
  server.on('up', () => { lastReason = ''; });
  server.on('note', log);
  server.on('down', (reason) => log(`${config.endpoint}: ${reason}; status 0 until it is back`));

  if (parsed.options.get('-list')) {
    server.once('up', async () => { await listNames(server); await server.stop(); process.exit(0); });
    server.removeAllListeners('retry');
    server.on('retry', (reason) => { log(reason); process.exit(1); });
    await server.run();
    return;
  }

  const { BusPeer } = await import('./lib/bus.mjs');
  const { Gateway } = await import('./lib/gateway.mjs');
  let gateway;
  const peer = new BusPeer(bus, {
    onMessage: (frame, sender) => gateway.onMessage(frame, sender),
    onLink: (up, reason) => log(up ? `on the bus as ${peer.identity} (${bus.broker.host}:${bus.broker.port}, ${bus.instance})`
      : `no link to the broker ${bus.broker.host}:${bus.broker.port} (${reason}); trying again`),
  });
  gateway = new Gateway(peer, server, { timeNode: config.timeNode, log });
  let first = true;
  server.on('up', () => {
    const served = server.servedCount();
    log(`${first ? 'connected to' : 'connected again to'} ${config.endpoint}: ${served} variable(s) served; status 1`);
    if (first) {
      for (const [path, problem] of server.notServed.slice(0, 20)) log(`{${path}} is not served: ${problem}`);
      if (server.notServed.length > 20) log(`... and ${server.notServed.length - 20} more not served (zupua -list shows what is)`);
      for (const [path, nodes] of server.names.ambiguousPaths().slice(0, 20)) log(`{${path}} names ${nodes.length} nodes (${nodes.join(', ')}): use a NodeId or -map`);
    }
    first = false;
  });
  const leave = async () => {
    await Promise.race([Promise.all([peer.close(), server.stop()]), new Promise((resolve) => setTimeout(resolve, 2000))]);
    process.exit(0);
  };
  process.on('SIGTERM', leave);
  process.on('SIGINT', leave);
  await server.run();
}

main().catch((error) => {
  if (error.code === 'ERR_MODULE_NOT_FOUND') fail(`its npm packages are missing: run \`npm ci\` in ${here} (scripts/setup.sh does)`);
  fail(error.stack || String(error));
});
