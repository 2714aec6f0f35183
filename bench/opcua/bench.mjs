// bench/opcua/bench.mjs [READS]: one read through zupua from its cache, one uncached (-no-cache), and a direct node-opcua read of the same node, interleaved in one run; prints the ratios.
// A bare MQTT echo round trip on the same broker is printed beside them: the floor of any read through the bus.
import mqtt from '../../tools/zupua/node_modules/mqtt/build/index.js';
import { Rig, ua } from '../../tests/opcua/harness.mjs';
import { encode, decode, makeFrame, TEXT } from '../../tools/zupua/lib/frame.mjs';

const reads = Number(process.argv[2] || 2000);
const NODE = 'ns=1;s=Tank.Level';
const NAME = 'Tank.Level';

// A bare bus requester: numbered read requests to one gateway, each waited for.
class Requester {
  static async open(env, instance) {
    const [host, port] = env.ZELQ_BROKER.split(':');
    const self = new Requester();
    self.name = `zelq-800000-${process.pid}-${Math.floor(Math.random() * 2 ** 32).toString(16)}`;
    self.root = `zelq/${instance}`;
    self.client = mqtt.connect({ host, port: Number(port), clientId: self.name, clean: true });
    await new Promise((resolve) => self.client.once('connect', resolve));
    self.client.stream.setNoDelay(true);
    self.gateway = await new Promise((resolve) => {
      self.client.on('message', (topic, payload) => {
        const levels = topic.split('/');
        if (levels[2] === 'presence' && levels[3] === '10000' && payload.length) resolve(levels.slice(4).join('/'));
        if (levels[2] === 'to') self.waiting?.(decode(payload));
      });
      self.client.subscribe([`${self.root}/presence/+/+/+`, `${self.root}/to/-/${self.name}/from/+/+`]);
    });
    self.sequence = 0;
    return self;
  }
  read(name) {
    return new Promise((resolve) => {
      this.waiting = resolve;
      ++this.sequence;
      const frame = makeFrame(64, [[TEXT, name]], { requestId: this.sequence, sequence: this.sequence });
      this.client.publish(`${this.root}/to/${this.gateway}/from/-/${this.name}`, encode(frame));
    });
  }
}

// Two plain MQTT clients: one asks, the other echoes.
async function echoPair(env) {
  const [host, port] = env.ZELQ_BROKER.split(':');
  const open = async () => {
    const client = mqtt.connect({ host, port: Number(port), clean: true });
    await new Promise((resolve) => client.once('connect', resolve));
    client.stream.setNoDelay(true);
    return client;
  };
  const [asker, echo] = [await open(), await open()];
  const topic = `bench-echo-${process.pid}`;
  await echo.subscribeAsync(`${topic}/ask`);
  await asker.subscribeAsync(`${topic}/answer`);
  echo.on('message', (_, payload) => echo.publish(`${topic}/answer`, payload));
  let answered;
  asker.on('message', () => answered());
  const payload = encode(makeFrame(64, [[TEXT, NAME]], { requestId: 1, sequence: 1 }));
  return {
    once: () => new Promise((resolve) => { answered = resolve; asker.publish(`${topic}/ask`, payload); }),
    close: () => { asker.end(true); echo.end(true); },
  };
}

async function timeEach(once, count) {
  const start = process.hrtime.bigint();
  for (let k = 0; k < count; ++k) await once();
  return Number(process.hrtime.bigint() - start) / 1e6 / count;
}

const rig = await new Rig().start('opcua-bench');
try {
  await rig.startServer();
  const cachedEnv = rig.env.ZELQ_INSTANCE;
  await rig.gateway();
  const cached = await Requester.open(rig.env, cachedEnv);
  rig.env = { ...rig.env, ZELQ_INSTANCE: `${cachedEnv}-nocache` };
  await rig.gateway(['-no-cache']);
  const uncached = await Requester.open(rig.env, rig.env.ZELQ_INSTANCE);
  const session = await rig.client();
  const direct = () => session.read({ nodeId: NODE, attributeId: ua.AttributeIds.Value });
  const value = (await cached.read(NAME)).items[0][1];
  if (value !== (await direct()).value.value || (await uncached.read(NAME)).items[0][1] !== value) throw new Error('the three reads disagree');
  const echo = await echoPair(rig.env);
  const totals = { cached: 0, uncached: 0, direct: 0, echo: 0 };
  const rounds = 5;
  for (let round = 0; round < rounds; ++round) {  // interleaved, so that noise falls on all three
    totals.direct += await timeEach(direct, reads / rounds);
    totals.cached += await timeEach(() => cached.read(NAME), reads / rounds);
    totals.uncached += await timeEach(() => uncached.read(NAME), reads / rounds);
    totals.echo += await timeEach(echo.once, reads / rounds);
  }
  echo.close();
  const ms = Object.fromEntries(Object.entries(totals).map(([key, total]) => [key, total / rounds]));
  console.log(`reads of ${NAME}, ${reads} of each, ms per read:`);
  console.log(`  direct node-opcua read       ${ms.direct.toFixed(3)}`);
  console.log(`  zupua from its cache         ${ms.cached.toFixed(3)}   ratio to direct ${(ms.cached / ms.direct).toFixed(2)}x (target <= 0.5x)`);
  console.log(`  zupua uncached (-no-cache)   ${ms.uncached.toFixed(3)}   ratio to direct ${(ms.uncached / ms.direct).toFixed(2)}x (target <= 1.3x)`);
  console.log(`  bare MQTT echo round trip    ${ms.echo.toFixed(3)}   ratio to direct ${(ms.echo / ms.direct).toFixed(2)}x (the bus's floor)`);
  cached.client.end(true);
  uncached.client.end(true);
} finally {
  await rig.stop();
}
