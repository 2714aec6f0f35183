// tests/opcua/server.mjs PORT [PKI_DIR]: the OPC UA server of the gateway's tests and benchmark, with a few variables of each kind.
// It prints "ready" when it listens and stops on SIGTERM. Variables below Objects:
//   Tank.Level (Double, writable), Tank.Count (Int32, writable), Tank.Flag (Boolean, writable),
//   Tank.Mode (String, writable), Tank.Limit (Double, writable, refuses values above 100),
//   Tank.Wave (Double, read-only, +1 every 100 ms), Tank.Serial (Int64, read-only, beyond 32 bits),
//   Tank.Label (LocalizedText, read-only), Tank.Blob (ByteString), Tank.Series (Double array),
//   Pump.Speed twice (in two namespaces: one browse path for two nodes), Clock.SimTime (Double, seconds),
//   Tank.Spare (Double, 4), which SIGUSR2 deletes.
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

// node-opcua lives in the gateway's own node_modules.
const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../../tools/zupua/package.json'));
const { OPCUAServer, OPCUACertificateManager, DataType, Variant, StatusCodes, VariantArrayType } = require('node-opcua');

const port = Number(process.argv[2]);
const pki = process.argv[3] || path.join(process.env.TMPDIR || '/tmp', 'zupua-test-pki');

// A test server: it trusts every client certificate it is shown.
const serverCertificateManager = new OPCUACertificateManager({ rootFolder: path.join(pki, 'server'), automaticallyAcceptUnknownCertificate: true });
const server = new OPCUAServer({
  port,
  hostname: '127.0.0.1',
  alternateHostname: ['127.0.0.1'],
  serverCertificateManager,
  allowAnonymous: true,
  userManager: { isValidUser: (user, password) => user === 'operator' && password === 'secret' },
  buildInfo: { productName: 'zupua test server' },
});
await server.initialize();

const addressSpace = server.engine.addressSpace;
const ns = addressSpace.getOwnNamespace();
const other = addressSpace.registerNamespace('urn:zupua-test:other');
const objects = addressSpace.rootFolder.objects;

// A variable that keeps its value; `refuse` turns a written value away with BadOutOfRange.
function variable(namespace, parent, name, dataType, value, options = {}) {
  const access = options.readOnly ? 'CurrentRead' : 'CurrentRead | CurrentWrite';
  const arrayType = options.array ? VariantArrayType.Array : VariantArrayType.Scalar;
  const node = namespace.addVariable({
    componentOf: parent,
    browseName: name,
    nodeId: `s=${parent.browseName.name}.${name}`,
    dataType,
    valueRank: options.array ? 1 : -1,
    accessLevel: access,
    userAccessLevel: access,
    minimumSamplingInterval: 0,
  });
  node.setValueFromSource(new Variant({ dataType, value, arrayType }));
  if (options.refuse) {
    const write = node.writeAttribute.bind(node);
    node.writeAttribute = (context, writeValue, callback) => {
      if (options.refuse(writeValue.value.value.value)) return callback(null, StatusCodes.BadOutOfRange);
      return write(context, writeValue, callback);
    };
  }
  return node;
}

const tank = ns.addObject({ organizedBy: objects, browseName: 'Tank' });
variable(ns, tank, 'Level', DataType.Double, 1.5);
variable(ns, tank, 'Count', DataType.Int32, 3);
variable(ns, tank, 'Flag', DataType.Boolean, false);
variable(ns, tank, 'Mode', DataType.String, 'auto');
variable(ns, tank, 'Limit', DataType.Double, 10, { refuse: (v) => v > 100 });
variable(ns, tank, 'Serial', DataType.Int64, [1, 0], { readOnly: true });  // 2^32 as [high, low]
variable(ns, tank, 'Label', DataType.LocalizedText, { text: 'north tank', locale: 'en' }, { readOnly: true });
variable(ns, tank, 'Blob', DataType.ByteString, Buffer.from('xyz'));
variable(ns, tank, 'Series', DataType.Double, new Float64Array([1, 2, 3]), { array: true });
const spare = variable(ns, tank, 'Spare', DataType.Double, 4);
process.on('SIGUSR2', () => addressSpace.deleteNode(spare));
let wave = 0;
const waveNode = variable(ns, tank, 'Wave', DataType.Double, wave, { readOnly: true });
const started = Date.now();
const clock = ns.addObject({ organizedBy: objects, browseName: 'Clock' });
const simTime = variable(ns, clock, 'SimTime', DataType.Double, 1000, { readOnly: true });
const ticker = setInterval(() => {
  waveNode.setValueFromSource({ dataType: DataType.Double, value: ++wave });
  simTime.setValueFromSource({ dataType: DataType.Double, value: 1000 + (Date.now() - started) / 1000 });
}, 100);

const pump = ns.addObject({ organizedBy: objects, browseName: 'Pump' });
variable(ns, pump, 'Speed', DataType.Double, 1);
const pump2 = other.addObject({ organizedBy: objects, browseName: 'Pump' });
variable(other, pump2, 'Speed', DataType.Double, 2);

await server.start();
process.stdout.write(`ready ${server.getEndpointUrl()}\n`);
const stop = async () => {
  clearInterval(ticker);
  await server.shutdown(0);
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
