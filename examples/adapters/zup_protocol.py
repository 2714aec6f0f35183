# examples/adapters/zup_protocol.py: the opcodes of the bus (docs/bus.md) by their names, as the C++ side lists them.
# The C++ table platform/protocol.h is the source; tests/platform/protocol_test.cpp checks that this
# file holds each of its opcodes under its name (data opcodes OP_..., control opcodes CONTROL_...).

# Between zup and the simulator.
OP_STATUS = 32
OP_SET = 48
OP_SET_REFUSED = 49
OP_SET_MANY = 50
OP_READ = 64
OP_READ_MANY = 65

# From zup to the operator interface and the instance receiver; OP_STOP goes the other way.
OP_PARSE_RESULT = 201
OP_ACTION = 203
OP_MESSAGE = 205
OP_SCRIPT_NAME = 505
OP_SCRIPT_LINE = 506
OP_SCRIPT_END = 507
OP_LINE_TRACE = 508
OP_EVENT_REGISTERED = 509
OP_RAMP_PROGRESS = 510
OP_EVENT_CHECK = 511
OP_RUN_START = 512
OP_RUN_DONE = 513
OP_STOP = 514
OP_SCRIPT_TRANSFER = 515

# The bus's own frames (flag CONTROL).
CONTROL_PRESENCE = 1
CONTROL_LOG_ON = 2
CONTROL_LOG_OFF = 3
CONTROL_SYNC_MARKER = 4
CONTROL_ACK = 5
CONTROL_ACK_REQUEST = 6
CONTROL_LAPSED = 7
