#!/usr/bin/python3
# The probe as an operator would write it instead: a plain pyzmq script (Debian's python3-zmq)
# with the same options, the same libzmq and libsodium calls and the same output lines.
import base64
import ctypes
import sys

import zmq
from zmq.utils import z85

LEDGER_STATUS_REQUEST = (
    b'{ "op": "LEDGER_STATUS", "txnSeqNo": 0, "merkleRoot": null, "ledgerId": 0, '
    b'"ppSeqNo": null, "viewNo": null, "protocolVersion": 2}'
)
BASE58_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
HELP = """Check zmq connection

Parameters:

--dest <target_nym>
--zmq_ip <ip address>
--zmq_port <port for zmq connections>
Optional parameters:
--timeout <timeout in seconds>  Timeout for each response waiting from server (default: 15 seconds)
--tries-count <count>   Count of tries for waiting response from server (default: 3)
"""


def say(line):
    print(line, flush=True)


def fatal(message):
    sys.stdout.flush()
    print("fatal: " + message, file=sys.stderr)
    sys.exit(101)


def read_decimal(text, bits):
    digits = text[1:] if text[:1] in ("+", "-") else text
    if not digits:
        fatal("the value is not a valid integer: empty")
    if not all("0" <= c <= "9" for c in digits):
        fatal("the value is not a valid integer: invalid digit")
    value = int(text)
    if value >= 1 << (bits - 1):
        fatal("the value is not a valid integer: too large")
    if value < -(1 << (bits - 1)):
        fatal("the value is not a valid integer: too small")
    return value


def read_options(argv):
    options = {"--dest": "", "--zmq_ip": "", "--zmq_port": "", "--timeout": 15, "--tries-count": 3}
    if not argv:
        say(HELP)
        sys.exit(0)
    args = iter(argv)
    for arg in args:
        try:
            arg.encode()
        except UnicodeEncodeError:
            fatal("argument is not valid Unicode: " + ascii(arg))
        if arg in ("-h", "--help"):
            say(HELP)
            sys.exit(0)
        if arg not in options:
            say("Unknown option " + arg)
            say(HELP)
            sys.exit(0)
        value = next(args, "")
        if arg == "--timeout":
            value = read_decimal(value, 64)
        elif arg == "--tries-count":
            value = read_decimal(value, 32)
        options[arg] = value
    return options


def server_key(dest):
    value = 0
    for position in range(len(dest) - 1, -1, -1):
        if dest[position] not in BASE58_ALPHABET:
            fatal("Error while transform to base58: invalid character in " + dest)
    for c in dest:
        value = value * 58 + BASE58_ALPHABET.index(c)
    zeros = len(dest) - len(dest.lstrip("1"))
    ed_key = bytes(zeros) + (value.to_bytes((value.bit_length() + 7) // 8, "big") if value else b"")
    if len(ed_key) != 32:
        fatal("Error while transform to curve25519: Invalid bytes")
    curve_key = ctypes.create_string_buffer(32)
    sodium = ctypes.CDLL("libsodium.so.23")
    if sodium.crypto_sign_ed25519_pk_to_curve25519(curve_key, ed_key) != 0:
        fatal("Error while transform to curve25519: key refused")
    return curve_key.raw


def probe(options):
    dest, zmq_ip, zmq_port = options["--dest"], options["--zmq_ip"], options["--zmq_port"]
    timeout, tries_count = options["--timeout"], options["--tries-count"]
    context = zmq.Context()
    socket = context.socket(zmq.DEALER)
    public_text, secret_text = zmq.curve_keypair()
    public_key, secret_key = z85.decode(public_text), z85.decode(secret_text)
    endpoint = "tcp://" + zmq_ip + ":" + zmq_port
    curve_key = server_key(dest)
    socket.setsockopt(zmq.IDENTITY, base64.b64encode(public_key))
    socket.setsockopt(zmq.CURVE_SECRETKEY, secret_key)
    socket.setsockopt(zmq.CURVE_PUBLICKEY, public_key)
    socket.setsockopt(zmq.CURVE_SERVERKEY, z85.encode(curve_key))
    socket.setsockopt(zmq.LINGER, 0)
    say("Trying to connect to " + endpoint)
    try:
        socket.connect(endpoint)
    except zmq.ZMQError as error:
        say(error.strerror)
        socket.close()
        context.term()
        fatal("connect failed: " + error.strerror)
    say("Connection should be created")

    replied, error_text = False, "Cannot connect to remote server"
    try:
        socket.send(LEDGER_STATUS_REQUEST)
    except zmq.ZMQError as error:
        error_text = error.strerror
        say("Error " + error_text + " was occurred")
    else:
        say("Successfully sent message: " + LEDGER_STATUS_REQUEST.decode())
        for _ in range(tries_count):
            say("Waiting for " + str(timeout) + " seconds for getting reply from server")
            if not -(1 << 63) <= timeout * 1000 < 1 << 63:
                fatal("arithmetic overflow")
            if socket.poll(timeout * 1000, zmq.POLLIN) & zmq.POLLIN:
                try:
                    frame = socket.recv()
                    frame.decode("utf-8")
                    replied = True
                except zmq.ZMQError:
                    pass
                except UnicodeDecodeError:
                    say("Error [" + ", ".join(str(b) for b in frame) + "] was occurred")
            if replied:
                say("Got reply from validator")
                break
            say("Make another try for checking")
    if replied:
        say("ZMQ CONNECTION IS POSSIBLE!!!")
    else:
        say("Error: " + error_text)
        say("Looks like ZMQ connection to " + zmq_ip + ":" + zmq_port + " IS NOT POSSIBLE!!!")
        say("Don't panic.")
        say("Please check that address and port you provide are corrected.")
        say("Secondly, please check, that validator has exactly given dest: " + dest)
        say(
            "Then, maybe you should to check firewall rules on validator's node, "
            "that can drop/reject incoming traffic"
        )
    socket.close()
    context.term()


if __name__ == "__main__":
    probe(read_options(sys.argv[1:]))
