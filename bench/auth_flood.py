#!/usr/bin/env python3
"""Basic authentication under a flood of wrong passwords.

Starts curve-probe-exporter with users whose bcrypt hashes have the cost asked for, floods it
from 127.0.0.2 with wrong passwords at RATE a second, and meanwhile, from 127.0.0.1: samples
/-/healthy every 10 ms, and makes first scrapes of /metrics, each with a user not let in yet
(SCRAPES of them before a SIGHUP, then the same users again and as many new ones right after
it), each given 10 s as a Prometheus scrape is. Prints the scrapes let in and the latency of
/-/healthy.

    bench/auth_flood.py build/release/src/exporter/curve-probe-exporter [--cost 10] [--rate 1000]
        [--scrapes 10]
"""

import argparse
import base64
import http.client
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import crypt  # Debian 12's python3 still has it; its bcrypt is libcrypt's


def bcrypt_hash(password, cost):
    return crypt.crypt(password, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=2**cost))


def authorization(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def get(port, path, headers, source, timeout):
    connection = http.client.HTTPConnection(
        "127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    try:
        connection.request("GET", path, headers=headers)
        answer = connection.getresponse()
        answer.read()
        return answer.status
    except OSError:
        return 0
    finally:
        connection.close()


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else float("nan")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("exporter")
    parser.add_argument("--cost", type=int, default=10)
    parser.add_argument("--rate", type=int, default=1000)
    parser.add_argument("--scrapes", type=int, default=10, help="first scrapes in each phase")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="auth-flood.")
    web = os.path.join(folder, "web.yml")
    count = args.scrapes
    users = {f"user{i}": f"password{i}" for i in range(2 * count)}
    hashes = {name: bcrypt_hash(password, args.cost) for name, password in users.items()}
    text = "basic_auth_users:\n" + "".join(f"  {n}: {h}\n" for n, h in hashes.items())
    with open(web, "w") as out:
        out.write(text)
    exporter = subprocess.Popen(
        [args.exporter, "--allow-ad-hoc", "--listen", "127.0.0.1:0", "--web.config.file", web],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = exporter.stdout.readline()
    port = int(line.split("http://127.0.0.1:")[1].split("/")[0])

    stop = threading.Event()
    sent = [0]

    def flood(index, threads):
        connection = None
        period = threads / args.rate
        next_at = time.monotonic()
        n = 0
        while not stop.is_set():
            if connection is None:
                connection = http.client.HTTPConnection(
                    "127.0.0.1", port, timeout=30, source_address=("127.0.0.2", 0))
            try:
                connection.request("GET", "/metrics", headers={
                    "Authorization": authorization("user0", f"guess{index}-{n}")})
                connection.getresponse().read()
                sent[0] += 1
            except (OSError, http.client.HTTPException):
                connection.close()
                connection = None
            n += 1
            next_at += period
            time.sleep(max(0, next_at - time.monotonic()))

    began = time.monotonic()
    threads = 64
    flooders = [threading.Thread(target=flood, args=(i, threads)) for i in range(threads)]
    for thread in flooders:
        thread.start()

    healthy = []

    def sample():
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        while not stop.is_set():
            start = time.monotonic()
            try:
                connection.request("GET", "/-/healthy")
                connection.getresponse().read()
            except (OSError, http.client.HTTPException):
                connection.close()  # counted with the time it took to fail
                connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            healthy.append(time.monotonic() - start)
            time.sleep(0.01)

    sampler = threading.Thread(target=sample)
    sampler.start()
    time.sleep(2)  # the flood under way

    def scrapes(names):
        let_in = 0
        for name in names:
            status = get(port, "/metrics",
                         {"Authorization": authorization(name, users[name])}, "127.0.0.1", 10)
            let_in += status == 200
            time.sleep(0.5)
        return let_in

    before = scrapes([f"user{i}" for i in range(count)])
    with open(web + ".new", "w") as out:
        out.write(text)
    os.rename(web + ".new", web)
    exporter.send_signal(signal.SIGHUP)
    again = scrapes([f"user{i}" for i in range(count)])
    new = scrapes([f"user{i}" for i in range(count, 2 * count)])
    stop.set()
    for thread in flooders + [sampler]:
        thread.join()
    exporter.send_signal(signal.SIGTERM)
    exporter.wait()
    shutil.rmtree(folder)
    seconds = time.monotonic() - began
    print(f"cost {args.cost}, {sent[0] / seconds:.0f} wrong passwords/s answered from 127.0.0.2")
    print(f"first scrapes let in: {before}/{count}; after SIGHUP, the same users "
          f"{again}/{count}, new users {new}/{count}")
    print(f"/-/healthy: {len(healthy)} samples, p50 {percentile(healthy, 0.5) * 1000:.1f} ms, "
          f"p99 {percentile(healthy, 0.99) * 1000:.1f} ms")


if __name__ == "__main__":
    main()
