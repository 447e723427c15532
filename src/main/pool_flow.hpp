// The pool run: every target of the file probed on one engine, at most --parallel at once, and
// the report in the chosen format.
#pragma once

#include <cstddef>

#include "main/interruption.hpp"
#include "main/pool_command_line.hpp"

namespace curve_probe {

// Reads and checks the targets file or the genesis file (a refused file is a fatal stop of kind
// InvalidOption: nothing is probed), raises the limits the probes need, probes every target with
// the socket monitor on, prints the report (jsonl: a line as each target ends) and returns the
// exit status: text, json, jsonl 0 when every target answered and 1 otherwise; nagios 0, 1 or 2
// by the pool's state. A signal that `watch` hears at any moment before the report is made (even
// while the targets file is read: it is read and checked whole all the same) ends the probes as
// they stand and those not begun as `interrupted`: the report is still whole, with 128 + the signal
// (nagios: UNKNOWN). One that comes while the report is written changes nothing.
int run_pool(const PoolOptions& options, InterruptionWatch& watch);

// libzmq I/O threads of a pool run without --io-threads, by the pool's size: the probes open at
// once (the targets, up to --parallel), since a probe's handshake runs on one thread. One thread
// below 50, two below 200, four from there on. With the CURVE buffers in the allocation pool
// (src/sodium_pool), more threads end a large pool sooner at the same CPU time; a small pool
// gets nothing from them, so it keeps one and pays for no thread it does not use.
int io_threads_for(std::size_t open_at_once) noexcept;

}  // namespace curve_probe
