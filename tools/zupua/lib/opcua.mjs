// tools/zupua/lib/opcua.mjs: the OPC UA side of the gateway: session with reconnection, the browse, node types, the subscription cache, reads and writes.
import { EventEmitter } from 'node:events';
import {
  OPCUAClient, OPCUACertificateManager, AttributeIds, BrowseDirection, NodeClass, MessageSecurityMode,
  SecurityPolicy, TimestampsToReturn, ClientSubscription, ClientMonitoredItem, UserTokenType,
  resolveNodeId, setWarningLogger, setErrorLogger, DataType,
} from 'node-opcua';
import { NameTable, MAX_NODES, MAX_DEPTH } from './names.mjs';
import { kindOf, builtinName } from './types.mjs';

const OBJECTS_FOLDER = 'i=85';
const SERVER_CURRENT_TIME = 'i=2258';
const BACKOFF_MS = [1000, 2000, 4000, 8000, 10000];  // between connection attempts, then 10 s
const READ_CHUNK = 500;

export function quietLibrary() {
  setWarningLogger(() => {});
  setErrorLogger(() => {});
}

const PREPARE_LIMIT_MS = 60000;  // the browse and subscription after a connection

// The promise's outcome, or an error after `ms`.
function withLimit(promise, ms, text) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(text)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

const sameValue = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// What one node is, as far as the gateway cares: { nodeId, builtin, kind, writable } or { problem }.
function describe(nodeId, [dataType, valueRank, access], builtin) {
  if (!dataType.statusCode.isGood()) return { problem: `${nodeId} is not a variable (${dataType.statusCode.name})` };
  if (valueRank.value.value !== -1) return { problem: 'an array: not served' };
  const kind = kindOf(builtin);
  if (!kind) return { problem: `of type ${builtinName(builtin)}: not served` };
  const writable = access.statusCode.isGood() ? Boolean(access.value.value & 0x02) : true;
  return { nodeId, builtin, kind, writable };
}

// config: endpoint, securityMode, securityPolicy, userName, password, certificateFile, privateKeyFile,
// pki, timeNode, map (entries). Events: 'up', 'down' (reason), 'retry' (what failed, naming the
// endpoint; delay ms), 'note' (text).
export class UaServer extends EventEmitter {
  constructor(config) {
    super();
    this.setMaxListeners(0);  // every request held while the server is away waits for 'up'
    this.config = config;
    this.session = null;
    this.names = new NameTable();
    this.nodes = new Map();       // node id text -> description, once asked for
    this.resolved = new Map();    // name -> { node }, for the names read or written so far
    this.cache = new Map();       // node id text -> { value, good, stale }
    this.writes = new Map();      // node id text -> { value, atMs (server clock) } of the last write not yet seen back
    this.monitored = new Set();   // node ids that have (or get) a monitored item
    this.subscription = null;
    this.heardAt = 0;             // the subscription's last data or keep-alive
    this.keepAliveMs = 0;
    this.generation = 0;          // counts sessions: work of an old one is dropped
    this.stopped = false;
    this.notServed = [];
  }

  get up() { return this.session !== null; }

  // Connects, and connects again whenever the session is lost, until stop().
  async run() {
    let failures = 0;
    while (!this.stopped) {
      const problem = await this.connectOnce();
      if (problem === null) {
        failures = 0;
        await new Promise((resolve) => this.once('down', resolve));
        continue;
      }
      if (this.stopped) break;
      const delay = BACKOFF_MS[Math.min(failures++, BACKOFF_MS.length - 1)];
      this.emit('retry', problem, delay);
      await sleep(delay);
    }
  }

  async connectOnce() {
    const { config } = this;
    const client = OPCUAClient.create({
      applicationName: 'zupua',
      endpointMustExist: false,
      securityMode: MessageSecurityMode[config.securityMode ?? 'None'],
      securityPolicy: config.securityMode === 'None' ? SecurityPolicy.None : SecurityPolicy[config.securityPolicy ?? 'Basic256Sha256'],
      certificateFile: config.certificateFile,
      privateKeyFile: config.privateKeyFile,
      // An unknown server certificate is refused (and kept in PKI/rejected/certs) unless
      // -accept-server-cert is given, which trusts it from then on.
      clientCertificateManager: new OPCUACertificateManager({ rootFolder: config.pki, automaticallyAcceptUnknownCertificate: Boolean(config.acceptServerCert) }),
      connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
      requestedSessionTimeout: 60000,
      keepSessionAlive: true,
    });
    const firstLine = (error) => error.message.split('\n')[0].replace(/ \.$/, '');
    try {
      await client.connect(config.endpoint);
    } catch (error) {
      await client.disconnect().catch(() => {});
      if (/BadCertificateUntrusted/.test(error.message)) {
        return `${config.endpoint}: the server's certificate is not trusted: move it from ${config.pki}/rejected/certs ` +
          `to ${config.pki}/trusted/certs, or start once with -accept-server-cert`;
      }
      return `cannot reach ${config.endpoint}: ${firstLine(error)}`;
    }
    let session;
    try {
      const identity = config.userName ? { type: UserTokenType.UserName, userName: config.userName, password: config.password } : undefined;
      session = await client.createSession(identity);
      const generation = ++this.generation;
      this.client = client;
      const lost = (reason) => this.lose(generation, reason);
      client.on('connection_lost', () => lost('the connection to the server was lost'));
      client.on('close', () => lost('the connection to the server closed'));
      session.on('session_closed', () => lost('the server closed the session'));
      session.on('keepalive_failure', () => lost('the server stopped answering'));
      await withLimit(this.prepare(session, generation), PREPARE_LIMIT_MS, 'the server did not answer the browse in time');
      if (generation !== this.generation) return `${config.endpoint}: the connection was lost while starting`;
      this.session = session;
      this.emit('up');
      return null;
    } catch (error) {
      await client.disconnect().catch(() => {});
      return `${config.endpoint} refused the session: ${firstLine(error)}`;
    }
  }

  lose(generation, reason) {
    if (generation !== this.generation) return;
    ++this.generation;
    const client = this.client;
    this.session = null;
    this.subscription = null;
    this.client = null;
    for (const entry of this.cache.values()) entry.good = false;
    client?.disconnect().catch(() => {});
    this.emit('down', reason);
  }

  async stop() {
    this.stopped = true;
    const client = this.client;
    ++this.generation;
    this.session = null;
    await client?.disconnect().catch(() => {});
  }

  // After each connection: the clock offset, the names, the subscription and its items again.
  async prepare(session, generation) {
    const now = await session.read({ nodeId: SERVER_CURRENT_TIME, attributeId: AttributeIds.Value });
    const serverMs = now.value.value instanceof Date ? now.value.value.getTime() : Date.now();
    this.clockOffsetMs = serverMs - Date.now();
    this.nodes.clear();  // the server may have changed while it was away
    this.resolved.clear();
    this.writes.clear();
    this.names = await this.browse(session);
    for (const [name, target] of this.config.map ?? []) this.names.alias(name, target);
    await this.subscribe(session, generation);
  }

  // Every Object and Variable below Objects (not the server's own, in namespace 0), by browse path.
  async browse(session) {
    const table = new NameTable();
    const seen = new Set();
    let level = [{ nodeId: OBJECTS_FOLDER, path: '' }];
    const variables = [];
    for (let depth = 0; level.length && depth < MAX_DEPTH && seen.size < MAX_NODES; ++depth) {
      const next = [];
      for (let at = 0; at < level.length; at += READ_CHUNK) {
        const chunk = level.slice(at, at + READ_CHUNK);
        const results = await session.browse(chunk.map(({ nodeId }) => ({
          nodeId, browseDirection: BrowseDirection.Forward, referenceTypeId: 'HierarchicalReferences',
          includeSubtypes: true, nodeClassMask: NodeClass.Object | NodeClass.Variable, resultMask: 63,
        })));
        for (let k = 0; k < chunk.length; ++k) {
          for (const reference of await this.allReferences(session, results[k])) {
            const id = reference.nodeId.toString();
            if (depth === 0 && reference.nodeId.namespace === 0) continue;
            const path = chunk[k].path ? `${chunk[k].path}.${reference.browseName.name}` : reference.browseName.name;
            if (reference.nodeClass === NodeClass.Variable) {
              table.add(path, id);
              variables.push([path, id]);
            }
            if (seen.has(id) || seen.size >= MAX_NODES) continue;
            seen.add(id);
            next.push({ nodeId: reference.nodeId, path });
          }
        }
      }
      level = next;
    }
    if (seen.size >= MAX_NODES) this.emit('note', `the browse stopped at ${MAX_NODES} nodes: name the others by NodeId or -map`);
    await this.describeAll(session, variables);
    return table;
  }

  async allReferences(session, result) {
    const references = [...(result.references ?? [])];
    let point = result.continuationPoint;
    while (point && point.length && references.length < MAX_NODES) {
      const more = await session.browseNext(point, false);
      references.push(...(more.references ?? []));
      point = more.continuationPoint;
    }
    return references;
  }

  // The types of the variables found, to say at start which ones are not served.
  async describeAll(session, variables) {
    this.notServed = [];
    const unique = [...new Map(variables.map(([path, id]) => [id, path]))];
    for (let at = 0; at < unique.length; at += READ_CHUNK) {
      const chunk = unique.slice(at, at + READ_CHUNK);
      const found = await this.describeNodes(session, chunk.map(([id]) => id));
      chunk.forEach(([id, path], k) => { if (found[k].problem) this.notServed.push([path, found[k].problem]); });
    }
  }

  async describeNodes(session, ids) {
    const attributes = [AttributeIds.DataType, AttributeIds.ValueRank, AttributeIds.UserAccessLevel];
    const values = await session.read(ids.flatMap((nodeId) => attributes.map((attributeId) => ({ nodeId, attributeId }))));
    const out = [];
    for (let k = 0; k < ids.length; ++k) {
      const three = values.slice(3 * k, 3 * k + 3);
      let builtin = DataType.Null;
      if (three[0].statusCode.isGood()) builtin = await this.builtinOf(session, three[0].value.value);
      const description = describe(ids[k], three, builtin);
      this.nodes.set(ids[k], description);
      out.push(description);
    }
    return out;
  }

  async builtinOf(session, dataTypeId) {
    this.builtins ??= new Map();
    const key = dataTypeId.toString();
    if (!this.builtins.has(key)) {
      const builtin = dataTypeId.namespace === 0 && dataTypeId.value <= 25 ? dataTypeId.value : await session.getBuiltInDataType(dataTypeId).catch(() => DataType.Null);
      this.builtins.set(key, builtin);
    }
    return this.builtins.get(key);
  }

  // A name (a browse path, a -map name or a NodeId): { node } or { problem }, { ambiguous }, {} for unknown.
  async resolve(name) {
    const known = this.resolved.get(name);
    if (known) return known;
    const result = await this.lookup(name);
    if (result.node && this.session) this.resolved.set(name, result);
    return result;
  }

  // What a name resolves to now, when that is known without asking the server.
  resolvedNow(name) { return this.resolved.get(name); }

  async lookup(name) {
    const found = this.names.lookup(name);
    if (!found.nodeId) return found;
    let id = found.nodeId;
    try { id = resolveNodeId(id).toString(); } catch { return {}; }
    let node = this.nodes.get(id);
    if (!node && this.session) {
      try { [node] = await this.describeNodes(this.session, [id]); } catch { return {}; }
    }
    if (!node) return {};
    return node.problem ? { problem: node.problem } : { node };
  }

  async subscribe(session, generation) {
    const subscription = ClientSubscription.create(session, {
      requestedPublishingInterval: 0,  // the server's fastest
      requestedLifetimeCount: 60,
      requestedMaxKeepAliveCount: 10,
      maxNotificationsPerPublish: 0,
      publishingEnabled: true,
      priority: 1,
    });
    await new Promise((resolve, reject) => {
      subscription.once('started', resolve);
      subscription.once('internal_error', reject);
    });
    if (generation !== this.generation) return;
    this.subscription = subscription;
    this.keepAliveMs = subscription.publishingInterval * subscription.maxKeepAliveCount;
    this.heardAt = Date.now();
    const heard = () => { this.heardAt = Date.now(); };
    subscription.on('keepalive', heard);
    subscription.on('received_notifications', heard);
    for (const id of this.monitored) this.monitor(id);
  }

  // A monitored item, sampled as fast as the server grants, queue of 1; its values go to the cache.
  monitor(id) {
    this.monitored.add(id);
    const subscription = this.subscription;
    if (!subscription) return;
    const item = ClientMonitoredItem.create(subscription, { nodeId: id, attributeId: AttributeIds.Value },
      { samplingInterval: 0, discardOldest: true, queueSize: 1 }, TimestampsToReturn.Source);
    item.on('changed', (dataValue) => {
      if (subscription !== this.subscription) return;
      const value = dataValue.value.value;
      // After a write, a value sampled before it may still be on its way (the item's first value
      // among them): it is kept as stale until the written value, or a later one, comes.
      const write = this.writes.get(id);
      const stale = write !== undefined && !sameValue(value, write.value) &&
        (dataValue.sourceTimestamp?.getTime() ?? 0) < write.atMs;
      if (write && !stale) this.writes.delete(id);
      this.cache.set(id, { value, good: dataValue.statusCode.isGood(), stale });
    });
    item.on('err', () => this.monitored.delete(id));
  }

  // The freshness rule: a cached value is served while the session is up, the subscription has
  // been heard from within its keep-alive period (plus one publishing interval), the value came
  // with a good status, and it is not older than the gateway's last write to the node (after a
  // write, the entry is stale until the server reports the written value or a value whose source
  // time is later than the write).
  cached(id) {
    const entry = this.cache.get(id);
    if (!entry || !entry.good || entry.stale || !this.subscription) return undefined;
    const limit = this.keepAliveMs + this.subscription.publishingInterval + 250;
    if (Date.now() - this.heardAt > limit) return undefined;
    return entry;
  }

  // The cached value of a node when it is fresh, else undefined.
  cachedValue(node) {
    if (this.config.noCache || !this.session) return undefined;
    return this.cached(node.nodeId);
  }

  // { value } or { problem: status name }.
  async read(node) {
    const id = node.nodeId;
    if (!this.config.noCache) {
      const entry = this.cached(id);
      if (entry) return { value: entry.value };
      if (!this.monitored.has(id)) this.monitor(id);
    }
    const session = this.session;
    if (!session) return { problem: 'the server is not connected' };
    const dataValue = await session.read({ nodeId: id, attributeId: AttributeIds.Value });
    if (!dataValue.statusCode.isGood()) return { problem: dataValue.statusCode.name, status: dataValue.statusCode };
    return { value: dataValue.value.value };
  }

  // null when written, else the server's reason (its status name).
  async write(node, value) {
    const session = this.session;
    if (!session) return 'the server is not connected';
    const id = node.nodeId;
    const entry = this.cache.get(id);
    const before = { write: this.writes.get(id), stale: entry?.stale };
    this.writes.set(id, { value, atMs: this.serverNowMs() });
    if (entry) entry.stale = true;
    const status = await session.write({
      nodeId: id, attributeId: AttributeIds.Value, value: { value: { dataType: node.builtin, value } },
    });
    if (status.isGood()) return null;
    // Refused: the server's value did not change, so what the cache knew still holds.
    if (before.write) this.writes.set(id, before.write);
    else this.writes.delete(id);
    if (entry && this.cache.get(id) === entry) entry.stale = before.stale;
    return status.name;
  }

  // The server's clock now, in milliseconds.
  serverNowMs() { return Date.now() + (this.clockOffsetMs ?? 0); }

  // Browse paths that name one node of a served type.
  servedCount() {
    let count = 0;
    for (const nodes of this.names.paths.values()) {
      if (nodes.size === 1 && this.nodes.get([...nodes][0])?.kind) ++count;
    }
    return count;
  }

  forget(id) {
    for (const [name, { node }] of this.resolved) if (node.nodeId === id) this.resolved.delete(name);
    this.nodes.delete(id);
    this.cache.delete(id);
    this.monitored.delete(id);
  }
}

