// tools/zupua/lib/gateway.mjs: the simulator protocol of the bus answered from an OPC UA server: status, reads, type queries, sets.
import { INTEGER, REAL, TEXT } from './frame.mjs';
import { TYPE_ANSWER, toItem, fromItem } from './types.mjs';

export const OP_STATUS = 32, OP_SET = 48, OP_SET_REFUSED = 49, OP_READ = 64;
const HOLD_MS = 20000;  // a request that comes while the server is away waits this long for it (zup waits 30 s)

// The server's status names that mean the node is no longer there.
const GONE = new Set(['BadNodeIdUnknown', 'BadNodeIdInvalid']);

export class Gateway {
  // bus: send/reply; server: UaServer; log(text) writes one line on standard error.
  constructor(bus, server, { timeNode, log }) {
    this.bus = bus;
    this.server = server;
    this.timeNode = timeNode;
    this.log = log;
    this.said = new Set();   // warnings given once per variable and text
    this.modelTime = 0;      // never goes backwards
    this.originMs = null;    // the server's clock when the gateway first reached it
    this.timeOrigin = null;  // the first value of -time-node, when it is a DateTime
    this.queues = new Map(); // sender -> the promise of its last message: one sender's messages in order
  }

  warnOnce(name, text) {
    const key = `${name}\n${text}`;
    if (this.said.has(key)) return;
    this.said.add(key);
    this.log(`{${name}}: ${text}`);
  }

  // Resolves while the server is up, or after HOLD_MS; gives whether it is up.
  async whenUp() {
    if (this.server.up) return true;
    let timer;
    const up = new Promise((resolve) => { this.server.once('up', () => resolve(true)); });
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(false), HOLD_MS); });
    const result = await Promise.race([up, late]);
    clearTimeout(timer);
    return result;
  }

  // Status is answered at once; a sender's other messages one after the other, so that a read
  // that follows a set sees the value set.
  onMessage(frame, sender) {
    if (frame.opcode === OP_STATUS) return this.handle(frame, sender);
    if (!this.queues.has(sender) && this.replyFromCache(frame, sender)) return undefined;
    const next = (this.queues.get(sender) ?? Promise.resolve()).then(() => this.handle(frame, sender));
    this.queues.set(sender, next);
    next.then(() => { if (this.queues.get(sender) === next) this.queues.delete(sender); });
    return next;
  }

  async handle(frame, sender) {
    try {
      const items = await this.answer(frame, sender);
      if (items !== null && frame.requestId !== 0) this.bus.reply(frame, sender, items, this.modelTime);
    } catch (error) {
      this.log(`a request (opcode ${frame.opcode}) failed: ${error.message}`);
      if (frame.requestId !== 0) this.bus.reply(frame, sender, [], this.modelTime);
    }
  }

  // The reply items, or null for a message that gets no reply.
  async answer(frame, sender) {
    const [first, second] = frame.items;
    if (frame.opcode === OP_STATUS) return this.statusItems();
    if (frame.opcode === OP_READ && first?.[0] === TEXT) {
      if (second) return [];  // a list request: the gateway serves no lists
      return this.readItems(first[1]);
    }
    if (frame.opcode === OP_SET && first?.[0] === TEXT && second) {
      const reason = await this.set(first[1], second);
      // The refused value goes back too, so the run can tell which of its writes it was.
      if (reason) this.bus.send(sender, OP_SET_REFUSED, [[TEXT, first[1]], [TEXT, reason], second], frame.modelId, this.modelTime);
      return null;
    }
    return frame.requestId === 0 ? null : [];
  }

  // A read of a fresh cached value is answered at once, without a turn of the event loop.
  replyFromCache(frame, sender) {
    const [first, second] = frame.items;
    if (frame.opcode !== OP_READ || frame.requestId === 0 || first?.[0] !== TEXT || second) return false;
    const node = this.server.resolvedNow(first[1])?.node;
    const entry = node && this.server.cachedValue(node);
    if (!entry) return false;
    const { item, warning } = toItem(node.builtin, entry.value);
    if (warning) this.warnOnce(first[1], warning);
    this.bus.reply(frame, sender, [item], this.modelTime);
    return true;
  }

  async statusItems() {
    const up = this.server.up;
    if (up) await this.advanceTime();
    return [[REAL, this.modelTime], [INTEGER, up ? 1 : 0], [REAL, 1], [REAL, 0], [REAL, 0]];
  }

  // Model time: the -time-node's value in seconds, else the server's clock since the gateway first reached it.
  async advanceTime() {
    let seconds;
    if (this.timeNode) {
      const resolved = await this.server.resolve(this.timeNode);
      if (!resolved.node) return this.warnOnce(this.timeNode, 'the -time-node is not a number variable of the server');
      const read = await this.server.read(resolved.node);
      if (read.problem) return this.warnOnce(this.timeNode, `the -time-node could not be read: ${read.problem}`);
      seconds = read.value instanceof Date ? read.value.getTime() / 1000 : Number(toItem(resolved.node.builtin, read.value).item[1]);
      if (read.value instanceof Date) seconds -= (this.timeOrigin ??= seconds);
    } else {
      const now = this.server.serverNowMs();
      this.originMs ??= now;
      seconds = (now - this.originMs) / 1000;
    }
    if (Number.isFinite(seconds) && seconds > this.modelTime) this.modelTime = seconds;
  }

  // { node } for a name the gateway serves; otherwise it says why once and gives null.
  async nodeOf(name) {
    const found = await this.server.resolve(name);
    if (found.node) return found.node;
    if (found.ambiguous) this.warnOnce(name, `the browse path names ${found.ambiguous.length} nodes (${found.ambiguous.join(', ')}): use a NodeId or -map`);
    else if (found.problem) this.warnOnce(name, found.problem);
    return null;
  }

  async readItems(asked) {
    const typeQuery = asked.endsWith('@V_type');
    const name = (typeQuery ? asked.slice(0, -'@V_type'.length) : asked).replace(/@V_unscaled$/, '');
    if (!(await this.whenUp())) return [];
    const node = await this.nodeOf(name);
    if (!node) return [];
    if (typeQuery) return [[INTEGER, TYPE_ANSWER[node.kind]]];
    const read = await this.again(() => this.server.read(node));
    if (read.problem) {
      this.readFailed(name, node, read.problem);
      return [];
    }
    const { item, warning } = toItem(node.builtin, read.value);
    if (warning) this.warnOnce(name, warning);
    return [item];
  }

  // A request to the server that fails because the connection went is made again once it is back.
  async again(request) {
    try {
      return await request();
    } catch (error) {
      if (this.server.up || !(await this.whenUp())) throw error;
      return request();
    }
  }

  readFailed(name, node, problem) {
    if (GONE.has(problem)) {
      this.server.forget(node.nodeId);
      this.warnOnce(name, `the node ${node.nodeId} is gone from the server (${problem})`);
    } else {
      this.warnOnce(name, `the server refused the read: ${problem}`);
    }
  }

  // The reason a set is refused, or null when the server took it.
  async set(name, item) {
    if (!(await this.whenUp())) return 'the server is not connected';
    const found = await this.server.resolve(name);
    if (found.ambiguous) return `the browse path names ${found.ambiguous.length} nodes`;
    if (!found.node) return found.problem ?? 'the server has no such variable';
    const { value, reason } = fromItem(found.node.builtin, item);
    if (reason) return reason;
    const refused = await this.again(() => this.server.write(found.node, value));
    return refused ? `the server refused it: ${refused}` : null;
  }
}
