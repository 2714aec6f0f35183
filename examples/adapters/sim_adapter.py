#!/usr/bin/python3
# examples/adapters/sim_adapter.py: a simulator on the bus in Python: serves status, reads (one or many a request), type queries and sets (one or many a message) of a dictionary of variables.
"""Start point for connecting a simulator of one's own to zup (protocol: docs/bus.md).

    /usr/bin/python3 sim_adapter.py [-host HOST[:PORT]] [-instance NAME] [-user NAME -password-file FILE] [-cafile FILE]

paho comes from Debian's python3-paho-mqtt, which serves /usr/bin/python3 (not a python3 of
pyenv or a virtual environment). Replace VARIABLES (and model_time/status) with the simulator's
own. Python types give the variables' types: int is an integer, float a real, str a text. The
bus's delivery rules are kept: incoming sequence numbers are checked, and confirmed every 64
messages and whenever asked.
"""
import os
import random
import signal
import sys
import time

import paho.mqtt.client as mqtt

import zup_frame as zf
from zup_protocol import (CONTROL_ACK, CONTROL_ACK_REQUEST, CONTROL_PRESENCE, OP_READ, OP_READ_MANY, OP_SET, OP_SET_MANY,
                          OP_STATUS)

SIMULATOR = 0x10000
FEATURE_READ_MANY = 0x1  # announced in our presence: we answer OP_READ_MANY
FEATURE_SET_MANY = 0x2  # announced in our presence: we take OP_SET_MANY
ASK_ALONE = -1  # an entry of OP_READ_MANY's reply: not answered here, ask with OP_READ
ACK_EVERY = 64  # confirm a peer's messages at least this often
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


def read_answer(name):
    """The reply items for a read or type query of `name`; an unknown name gets no items."""
    if name.endswith("@V_type"):
        base = name[: -len("@V_type")].split("@V_unscaled")[0]
        return [(zf.INTEGER, TYPE_CODES[type(VARIABLES[base])])] if base in VARIABLES else []
    name = name.split("@V_unscaled")[0]
    return [value_item(VARIABLES[name])] if name in VARIABLES else []


def read_many_answer(items):
    """Per name its count and its read's items, all at one model instant; an item that is no
    name is left to a read of its own. (A simulator whose texts can be large must also leave
    names to single reads once the reply nears the bus's 1 MiB frame limit.)"""
    out = []
    for code, name in items:
        entry = read_answer(name) if code == zf.TEXT else None
        out += [(zf.INTEGER, ASK_ALONE)] if entry is None else [(zf.INTEGER, len(entry))] + entry
    return out


def apply_set(name_item, value_item):
    """Stores a set's value; a set of an unknown name changes nothing."""
    if name_item[0] == zf.TEXT and name_item[1] in VARIABLES:
        VARIABLES[name_item[1]] = convert(value_item[1], VARIABLES[name_item[1]])


def answer(frame):
    """The reply items for a request, or None for a message that gets no reply."""
    if frame.opcode == OP_STATUS:
        return status_items()
    if frame.opcode == OP_READ and frame.items and frame.items[0][0] == zf.TEXT:
        if len(frame.items) == 2:  # a list request (name, -1): this adapter has no lists
            return []
        return read_answer(frame.items[0][1])
    if frame.opcode == OP_READ_MANY:
        return read_many_answer(frame.items)
    if frame.opcode == OP_SET and len(frame.items) >= 2:
        apply_set(frame.items[0], frame.items[1])
    if frame.opcode == OP_SET_MANY:  # name, value, name, value ...: applied in order
        for k in range(0, len(frame.items) - 1, 2):
            apply_set(frame.items[k], frame.items[k + 1])
    return None if frame.request_id == 0 else []


class Peer:
    """What we owe one peer: the numbers of its messages we read and of ours we sent."""

    def __init__(self):
        self.read = 0  # the last sequence number read from it
        self.missing = 0  # how many of its messages never came, in all
        self.unconfirmed = 0  # read since our last confirmation
        self.sent = 0  # the last sequence number we sent it

    def take(self, frame):
        """False for a message read already (sent again after an outage); a jump counts as missing."""
        if frame.sequence == 0:
            return True
        if frame.sequence <= self.read:
            return False
        self.missing += frame.sequence - self.read - 1
        self.read = frame.sequence
        self.unconfirmed += 1
        return True


def escape_level(text):
    return "".join(f"%{ord(c):02X}" if c in "/+#%. " or ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


def options(argv):
    given = {flag.lower(): value for flag, value in zip(argv, argv[1:]) if flag.startswith("-")}
    broker = given.get("-host", os.environ.get("ZELQ_BROKER", "localhost:1883"))
    host, _, port = broker.rpartition(":") if ":" in broker else (broker, "", "1883")
    instance = given.get("-instance", os.environ.get("ZELQ_INSTANCE", "default"))
    user = given.get("-user", os.environ.get("ZELQ_USER", ""))
    password_file = given.get("-password-file", os.environ.get("ZELQ_PASSWORD_FILE"))
    cafile = given.get("-cafile", os.environ.get("ZELQ_CAFILE"))
    return host.strip("[]"), int(port or 1883), instance, user, password_file, cafile


def main():
    host, port, instance, user, password_file, cafile = options(sys.argv[1:])
    name = f"zelq-{SIMULATOR:x}-{os.getpid()}-{random.getrandbits(32):08x}"
    me = f"{escape_level(user) or '-'}/{name}"  # our identity: two topic levels, USER (or - when anonymous) and NAME
    # Anonymous: the client id is NAME. With a user: a secret id in no topic, so nobody can push us off.
    client_id = f"{user}-{random.getrandbits(128):032x}" if user else name
    root = f"zelq/{escape_level(instance)}"
    presence = f"{root}/presence/{SIMULATOR:x}/{me}"  # the class level is what peers believe
    client = mqtt.Client(client_id=client_id, clean_session=True)
    if user:
        client.username_pw_set(user, open(password_file).readline().rstrip("\r\n") if password_file else None)
    if cafile:
        client.tls_set(ca_certs=cafile)
    client.will_set(presence, b"", qos=0, retain=True)  # a crash clears our presence
    peers = {}  # by identity USER/NAME

    def send(to, frame):
        # Data messages are numbered per receiver, from 1. We only answer requests, one reply each,
        # so we never have many unconfirmed and need no window; nor do we send them again.
        if not frame.flags & zf.CONTROL:
            peers[to].sent += 1
            frame.sequence = peers[to].sent
        client.publish(f"{root}/to/{to}/from/{me}", zf.encode(frame), qos=0)

    def confirm(to):
        peer = peers[to]
        peer.unconfirmed = 0
        send(to, zf.Frame(CONTROL_ACK, [(zf.INTEGER, peer.read), (zf.INTEGER, peer.missing)], flags=zf.CONTROL))

    def on_connect(client, userdata, flags, rc):
        client.subscribe(f"{root}/to/{me}/from/+/+", qos=0)
        # class, pid, then our feature bits (a reader that knows none takes the first two)
        announce = zf.Frame(CONTROL_PRESENCE, [(zf.INTEGER, SIMULATOR), (zf.INTEGER, os.getpid()),
                                              (zf.INTEGER, FEATURE_READ_MANY | FEATURE_SET_MANY)],
                            flags=zf.CONTROL)
        client.publish(presence, zf.encode(announce), qos=0, retain=True)

    def on_subscribe(client, userdata, mid, granted):
        print(f"sim_adapter: serving {len(VARIABLES)} variables as {me}", flush=True)

    def on_message(client, userdata, message):
        frame = zf.decode(message.payload)
        if frame is None:
            return
        sender = "/".join(message.topic.split("/")[-2:])  # the sender is the topic's, never the payload's
        peer = peers.setdefault(sender, Peer())
        if frame.flags & zf.CONTROL:  # log-on notices and confirmations of ours need nothing here
            if frame.opcode == CONTROL_ACK_REQUEST:
                confirm(sender)
            return
        if not peer.take(frame):
            return
        items = answer(frame)
        if items is not None and frame.request_id != 0:
            send(sender, zf.Frame(frame.opcode, items, zf.REPLY, frame.request_id, model_time(), frame.model_id))
        if peer.unconfirmed >= ACK_EVERY:
            confirm(sender)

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
