# examples/adapters/zup_frame.py: the bus's frame (docs/bus.md, "The frame") encoded and decoded in plain Python.
import struct

MAGIC = b"ZQ"
VERSION = 1
REPLY = 0x01
CONTROL = 0x02
SEQUENCED = 0x04  # a sequence number (uint32, from 1) follows the header
HEADER = struct.Struct("<2sBBiId3sI")  # magic, version, flags, opcode, request id, msg_time, model id, item count
SEQUENCE = struct.Struct("<I")

INTEGER, REAL, REAL_ALT, TEXT, TEXT_LIST = 2, 3, 11, 7, 18


class Frame:
    def __init__(self, opcode, items=(), flags=0, request_id=0, msg_time=0.0, model_id="   ", sequence=0):
        self.opcode = opcode
        self.items = list(items)  # (type code, value) pairs
        self.flags = flags  # REPLY and CONTROL; encode sets SEQUENCED from `sequence`
        self.sequence = sequence  # 0: none
        self.request_id = request_id
        self.msg_time = msg_time
        self.model_id = model_id

    def __repr__(self):
        return f"Frame({self.opcode}, {self.items}, flags={self.flags}, request_id={self.request_id}, sequence={self.sequence})"


def _text(value):
    data = value.encode("utf-8") if isinstance(value, str) else bytes(value)
    return struct.pack("<I", len(data)) + data


def encode(frame):
    model = frame.model_id.encode("utf-8")[:3].ljust(3, b"\0")
    flags = frame.flags | SEQUENCED if frame.sequence else frame.flags & ~SEQUENCED
    out = [HEADER.pack(MAGIC, VERSION, flags, frame.opcode, frame.request_id, frame.msg_time, model, len(frame.items))]
    if frame.sequence:
        out.append(SEQUENCE.pack(frame.sequence))
    for code, value in frame.items:
        out.append(bytes([code]))
        if code == INTEGER:
            out.append(struct.pack("<i", value))
        elif code in (REAL, REAL_ALT):
            out.append(struct.pack("<d", value))
        elif code == TEXT:
            out.append(_text(value))
        elif code == TEXT_LIST:
            out.append(struct.pack("<I", len(value)) + b"".join(_text(t) for t in value))
        else:
            raise ValueError(f"unknown item type {code}")
    return b"".join(out)


def decode(data):
    """The frame in `data`, or None when it is not exactly one well-formed frame."""
    try:
        magic, version, flags, opcode, request_id, msg_time, model, count = HEADER.unpack_from(data, 0)
        if magic != MAGIC or version != VERSION or flags & ~(REPLY | CONTROL | SEQUENCED):
            return None
        at = HEADER.size
        sequence = 0
        if flags & SEQUENCED:
            (sequence,) = SEQUENCE.unpack_from(data, at)
            if sequence == 0:
                return None
            at += SEQUENCE.size

        def take(size):
            nonlocal at
            if at + size > len(data):
                raise ValueError("short")
            at += size
            return data[at - size:at]

        def text():
            (length,) = struct.unpack("<I", take(4))
            return take(length).decode("utf-8", "replace")

        items = []
        for _ in range(count):
            code = take(1)[0]
            if code == INTEGER:
                items.append((code, struct.unpack("<i", take(4))[0]))
            elif code in (REAL, REAL_ALT):
                items.append((code, struct.unpack("<d", take(8))[0]))
            elif code == TEXT:
                items.append((code, text()))
            elif code == TEXT_LIST:
                (n,) = struct.unpack("<I", take(4))
                if n > len(data) - at:  # each text needs at least its 4-byte length
                    return None
                items.append((code, [text() for _ in range(n)]))
            else:
                return None
        if at != len(data):
            return None
        model_id = model.split(b"\0")[0].decode("utf-8", "replace")
        return Frame(opcode, items, flags & ~SEQUENCED, request_id, msg_time, model_id, sequence)
    except (struct.error, ValueError):
        return None
