// tools/zupua/lib/bus.mjs: a simulator peer on the bus over MQTT: identity, presence and will, inbox, sequence numbers and confirmations.
import crypto from 'node:crypto';
import fs from 'node:fs';
import mqtt from 'mqtt';
import { CONTROL, REPLY, INTEGER, decode, encode, makeFrame } from './frame.mjs';

export const SIMULATOR = 0x10000;
const PRESENCE = 1, ACK = 5, ACK_REQUEST = 6;  // control opcodes
const ACK_EVERY = 64;  // confirm a peer's messages at least this often

// Inside a topic level the characters / + # % . space and control characters are written %XX.
export function escapeLevel(text) {
  return text.replace(/[/+#%. \x00-\x1f\x7f]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0')}`);
}

// What we owe one peer: the numbers of its messages we read and of ours we sent.
class Peer {
  constructor() {
    this.read = 0;         // the last sequence number read from it
    this.missing = 0;      // how many of its messages never came, in all
    this.unconfirmed = 0;  // read since our last confirmation
    this.sent = 0;         // the last sequence number we sent it
  }
  // False for a message read already (sent again after an outage); a jump counts as missing.
  take(frame) {
    if (frame.sequence === 0) return true;
    if (frame.sequence <= this.read) return false;
    this.missing += frame.sequence - this.read - 1;
    this.read = frame.sequence;
    this.unconfirmed += 1;
    return true;
  }
}

// settings: from busSettings(); handlers.onMessage(frame, sender) for every data message;
// handlers.onLink(up, reason) when the broker link goes or comes back.
export class BusPeer {
  constructor(settings, handlers) {
    this.handlers = handlers;
    const name = `zelq-${SIMULATOR.toString(16)}-${process.pid}-${crypto.randomBytes(4).toString('hex')}`;
    this.identity = `${settings.user ? escapeLevel(settings.user) : '-'}/${name}`;
    this.root = `zelq/${escapeLevel(settings.instance)}`;
    this.presenceTopic = `${this.root}/presence/${SIMULATOR.toString(16)}/${this.identity}`;
    this.peers = new Map();  // by identity USER/NAME
    this.up = false;
    this.said = false;       // the present outage (or failure to connect) has been reported
    const tls = Boolean(settings.cafile);
    this.client = mqtt.connect({
      host: settings.broker.host,
      port: settings.broker.port,
      protocol: tls ? 'mqtts' : 'mqtt',
      // Anonymous: the client id is NAME; with a user, a secret id that appears in no topic.
      clientId: settings.user ? `${settings.user}-${crypto.randomBytes(16).toString('hex')}` : name,
      username: settings.user || undefined,
      password: settings.password,
      clean: true,
      keepalive: 5,
      reconnectPeriod: 1000,
      connectTimeout: 5000,
      resubscribe: false,
      will: { topic: this.presenceTopic, payload: Buffer.alloc(0), qos: 0, retain: true },
      ...(tls && {
        ca: fs.readFileSync(settings.cafile),
        cert: settings.certfile ? fs.readFileSync(settings.certfile) : undefined,
        key: settings.keyfile ? fs.readFileSync(settings.keyfile) : undefined,
        rejectUnauthorized: true,
      }),
    });
    this.client.on('connect', () => this.joined());
    this.client.on('message', (topic, payload) => this.arrived(topic, payload));
    this.client.on('close', () => this.lost('the connection closed'));
    this.client.on('error', (error) => this.lost(error.message));
  }

  joined() {
    // Replies are small and answer a waiting run: never hold them back (Nagle).
    this.client.stream?.setNoDelay?.(true);
    this.client.subscribe([`${this.root}/to/${this.identity}/from/+/+`, `${this.root}/presence/+/+/+`], { qos: 0 });
    const announce = makeFrame(PRESENCE, [[INTEGER, SIMULATOR], [INTEGER, process.pid]], { flags: CONTROL });
    this.client.publish(this.presenceTopic, encode(announce), { qos: 0, retain: true });
    this.up = true;
    this.said = false;
    this.handlers.onLink?.(true, '');
  }

  // Told once per outage, and once when the first connection fails.
  lost(reason) {
    this.up = false;
    if (this.said) return;
    this.said = true;
    this.handlers.onLink?.(false, reason);
  }

  arrived(topic, payload) {
    const levels = topic.split('/');
    if (levels[2] === 'presence') {
      // A peer that left is owed nothing more: forget what we counted for it.
      if (payload.length === 0) this.peers.delete(levels.slice(-2).join('/'));
      return;
    }
    const frame = decode(payload);
    if (!frame) return;
    const sender = levels.slice(-2).join('/');  // the sender is the topic's, never the payload's
    let peer = this.peers.get(sender);
    if (!peer) this.peers.set(sender, (peer = new Peer()));
    if (frame.flags & CONTROL) {
      if (frame.opcode === ACK_REQUEST) this.confirm(sender, peer);
      return;
    }
    if (!peer.take(frame)) return;
    this.handlers.onMessage(frame, sender);
    if (peer.unconfirmed >= ACK_EVERY) this.confirm(sender, peer);
  }

  confirm(to, peer) {
    peer.unconfirmed = 0;
    this.publish(to, makeFrame(ACK, [[INTEGER, peer.read | 0], [INTEGER, peer.missing | 0]], { flags: CONTROL }));
  }

  // Data messages are numbered per receiver, from 1; control frames are not.
  publish(to, frame) {
    if (!(frame.flags & CONTROL)) {
      let peer = this.peers.get(to);
      if (!peer) this.peers.set(to, (peer = new Peer()));
      frame.sequence = ++peer.sent;
    }
    this.client.publish(`${this.root}/to/${to}/from/${this.identity}`, encode(frame), { qos: 0 });
  }

  reply(request, to, items, msgTime) {
    this.publish(to, makeFrame(request.opcode, items, { flags: REPLY, requestId: request.requestId, msgTime, modelId: request.modelId }));
  }

  send(to, opcode, items, modelId, msgTime = 0) {
    this.publish(to, makeFrame(opcode, items, { modelId, msgTime }));
  }

  // A clean leave: the empty retained presence, then the disconnect.
  close() {
    return new Promise((resolve) => {
      if (!this.client.connected) { this.client.end(true, {}, resolve); return; }
      this.client.publish(this.presenceTopic, Buffer.alloc(0), { qos: 0, retain: true }, () => this.client.end(false, {}, resolve));
    });
  }
}
