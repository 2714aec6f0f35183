#!/usr/bin/env python3
# examples/adapters/sim_adapter.py: a simulator on the bus in Python: serves status, reads, type queries and sets of a dictionary of variables.
"""Start point for connecting a simulator of one's own to zup (protocol: docs/bus.md).

    python3 sim_adapter.py [-host HOST[:PORT]] [-instance NAME]

Replace VARIABLES (and model_time/status) with the simulator's own. Python types give the
variables' types: int is an integer, float a real, str a text.
"""
import os
import random
import signal
import sys
import time

import paho.mqtt.client as mqtt

import zup_frame as zf

SIMULATOR = 0x10000
OP_STATUS, OP_SET, OP_READ = 32, 48, 64
PRESENCE, LOG_ON = 1, 2
TYPE_CODES = {float: 1, int: 5, str: 12}  # the answer to a type query, NAME@V_type

VARIABLES = {"LEVEL": 1.0, "VALVE": 0.0, "COUNT": 3, "MODE": "auto"}
START = time.monotonic()


def model_time():
    return time.monotonic() - START  # one model second per wall second


def status_items():
    return [(zf.REAL, model_time()), (zf.INTEGER, 1), (zf.REAL, 1.0), (zf.REAL, 0.0), (zf.REAL, 0.0)]


def value_item(value):
    return {int: zf.INTEGER, float: zf.REAL, str: zf.TEXT}[type(value)], value


def convert(value, like):
    """A set's value in the variable's own type."""
    try:
        return type(like)(value) if not isinstance(like, int) else int(float(value))
    except (TypeError, ValueError):
        return like


def answer(frame):
    """The reply items for a request, or None for a message that gets no reply."""
    if frame.opcode == OP_STATUS:
        return status_items()
    if frame.opcode == OP_READ and frame.items and frame.items[0][0] == zf.TEXT:
        name = frame.items[0][1]
        if len(frame.items) == 2:  # a list request (name, -1): this adapter has no lists
            return []
        if name.endswith("@V_type"):
            base = name[: -len("@V_type")].split("@V_unscaled")[0]
            return [(zf.INTEGER, TYPE_CODES[type(VARIABLES[base])])] if base in VARIABLES else []
        name = name.split("@V_unscaled")[0]
        return [value_item(VARIABLES[name])] if name in VARIABLES else []  # unknown: no items
    if frame.opcode == OP_SET and len(frame.items) >= 2 and frame.items[0][1] in VARIABLES:
        name = frame.items[0][1]
        VARIABLES[name] = convert(frame.items[1][1], VARIABLES[name])
    return None if frame.request_id == 0 else []


def escape_level(text):
    return "".join(f"%{ord(c):02X}" if c in "/+#%" or ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


def options(argv):
    broker = os.environ.get("ZELQ_BROKER", "localhost:1883")
    instance = os.environ.get("ZELQ_INSTANCE", "default")
    for flag, value in zip(argv, argv[1:]):
        if flag.lower() == "-host":
            broker = value
        elif flag.lower() == "-instance":
            instance = value
    host, _, port = broker.rpartition(":") if ":" in broker else (broker, "", "1883")
    return host.strip("[]"), int(port or 1883), instance


def main():
    host, port, instance = options(sys.argv[1:])
    me = f"zelq-{SIMULATOR:x}-{os.getpid()}-{random.getrandbits(32):08x}"
    root = f"zelq/{escape_level(instance)}"
    presence = f"{root}/presence/{me}"
    client = mqtt.Client(client_id=me, clean_session=True)
    client.will_set(presence, b"", qos=0, retain=True)  # a crash clears our presence

    def on_connect(client, userdata, flags, rc):
        client.subscribe(f"{root}/to/{me}/from/+", qos=0)
        announce = zf.Frame(PRESENCE, [(zf.INTEGER, SIMULATOR), (zf.INTEGER, os.getpid())], flags=zf.CONTROL)
        client.publish(presence, zf.encode(announce), qos=0, retain=True)

    def on_subscribe(client, userdata, mid, granted):
        print(f"sim_adapter: serving {len(VARIABLES)} variables as {me}", flush=True)

    def on_message(client, userdata, message):
        frame = zf.decode(message.payload)
        if frame is None or frame.flags & zf.CONTROL:  # log-on notices need nothing here
            return
        items = answer(frame)
        if items is None or frame.request_id == 0:
            return
        sender = message.topic.rsplit("/", 1)[1]
        reply = zf.Frame(frame.opcode, items, zf.REPLY, frame.request_id, model_time(), frame.model_id)
        client.publish(f"{root}/to/{sender}/from/{me}", zf.encode(reply), qos=0)

    def leave(*_):
        client.publish(presence, b"", qos=0, retain=True)  # a clean leave clears our presence
        client.disconnect()  # ends loop_forever

    client.on_connect, client.on_subscribe, client.on_message = on_connect, on_subscribe, on_message
    signal.signal(signal.SIGTERM, leave)
    signal.signal(signal.SIGINT, leave)
    client.connect(host, port, keepalive=30)
    client.loop_forever()


if __name__ == "__main__":
    main()
