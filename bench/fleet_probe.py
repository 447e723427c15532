#!/usr/bin/python3
# A pool probed as an operator would script it instead: pyzmq (Debian's python3-zmq), one context,
# one Poller over every open socket, at most --parallel probes open at once; each probe a fresh
# key pair, the CURVE options, connect, the request, one frame or the time-out, close.
#
# Usage: fleet_probe.py TARGETS [--parallel N] [--timeout S]
# TARGETS: DEST ADDRESS PORT [NAME] a line, as curve-probe --targets reads it. Prints
# "N targets: K ok, M no_reply"; exit status 0 when every target answered, else 1.
import argparse
import base64
import ctypes
import sys
import time

import zmq
from zmq.utils import z85

LEDGER_STATUS_REQUEST = (
    b'{ "op": "LEDGER_STATUS", "txnSeqNo": 0, "merkleRoot": null, "ledgerId": 0, '
    b'"ppSeqNo": null, "viewNo": null, "protocolVersion": 2}'
)
BASE58_ALPHABET = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
SODIUM = ctypes.CDLL("libsodium.so.23")


def server_key(dest):
    value = 0
    for c in dest:
        value = value * 58 + BASE58_ALPHABET.index(c)
    zeros = len(dest) - len(dest.lstrip("1"))
    ed_key = bytes(zeros) + (value.to_bytes((value.bit_length() + 7) // 8, "big") if value else b"")
    curve_key = ctypes.create_string_buffer(32)
    if len(ed_key) != 32 or SODIUM.crypto_sign_ed25519_pk_to_curve25519(curve_key, ed_key) != 0:
        sys.exit("fleet_probe: not a verification key: " + dest)
    return z85.encode(curve_key.raw)


def read_targets(path):
    targets = []
    with open(path) as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if len(fields) >= 3:
                targets.append(("tcp://%s:%s" % (fields[1], fields[2]), server_key(fields[0])))
    return targets


def start(context, endpoint, server_key_z85):
    socket = context.socket(zmq.DEALER)
    public_text, secret_text = zmq.curve_keypair()
    public_key = z85.decode(public_text)
    socket.setsockopt(zmq.IDENTITY, base64.b64encode(public_key))
    socket.setsockopt(zmq.CURVE_SECRETKEY, z85.decode(secret_text))
    socket.setsockopt(zmq.CURVE_PUBLICKEY, public_key)
    socket.setsockopt(zmq.CURVE_SERVERKEY, server_key_z85)
    socket.setsockopt(zmq.LINGER, 0)
    socket.connect(endpoint)
    socket.send(LEDGER_STATUS_REQUEST)
    return socket


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("targets")
    parser.add_argument("--parallel", type=int, default=256)
    parser.add_argument("--timeout", type=float, default=15)
    args = parser.parse_args()
    targets = read_targets(args.targets)
    window = max(1, min(args.parallel, len(targets)))

    context = zmq.Context()
    context.setsockopt(zmq.MAX_SOCKETS, max(1023, 2 * window + 16))
    poller = zmq.Poller()
    open_probes = {}  # socket -> deadline
    pending = iter(targets)
    ok = no_reply = 0
    while True:
        while len(open_probes) < window:
            target = next(pending, None)
            if target is None:
                break
            socket = start(context, *target)
            open_probes[socket] = time.monotonic() + args.timeout
            poller.register(socket, zmq.POLLIN)
        if not open_probes:
            break
        wait = max(0.0, min(open_probes.values()) - time.monotonic())
        ready = dict(poller.poll(wait * 1000))
        now = time.monotonic()
        for socket, deadline in list(open_probes.items()):
            ended = False
            if ready.get(socket, 0) & zmq.POLLIN:
                socket.recv()
                ok += 1
                ended = True
            elif now >= deadline:
                no_reply += 1
                ended = True
            if ended:
                poller.unregister(socket)
                socket.close()
                del open_probes[socket]
    context.term()
    print("%d targets: %d ok, %d no_reply" % (len(targets), ok, no_reply))
    return 0 if ok == len(targets) else 1


if __name__ == "__main__":
    sys.exit(main())
