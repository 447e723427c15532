#!/usr/bin/python3
# Sends REQUESTS requests for the given paths in turn, one every INTERVAL_MS milliseconds, to an
# exporter on 127.0.0.1:PORT, over CONNECTIONS kept-alive connections taking the requests in turn
# (so that requests overlap where one takes longer than the interval); fails on any answer but
# 200 with probe_success 1. The pace of a Prometheus scraping its targets, spread over the
# scrape interval.
#
# Usage: exporter_trickle.py PORT REQUESTS INTERVAL_MS CONNECTIONS PATH...
import http.client
import sys
import threading
import time


def client(port, requests, interval, connections, index, paths, start, failures):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    for i in range(index, requests, connections):
        due = start + i * interval
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        connection.request("GET", paths[i % len(paths)])
        answer = connection.getresponse()
        body = answer.read()
        if answer.status != 200 or b"\nprobe_success 1\n" not in b"\n" + body:
            failures.append(f"request {i}: status {answer.status}")
            return


def main():
    port, requests = int(sys.argv[1]), int(sys.argv[2])
    interval, connections = float(sys.argv[3]) / 1000, int(sys.argv[4])
    paths = sys.argv[5:]
    failures = []
    start = time.monotonic()
    threads = [
        threading.Thread(
            target=client,
            args=(port, requests, interval, connections, k, paths, start, failures))
        for k in range(connections)
    ]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        sys.exit(failures[0])


if __name__ == "__main__":
    main()
