// Process entry of curve-probe-exporter: the command line, the targets, the engine, the server,
// and the signals that reload and stop it.
#pragma once

namespace curve_probe::exporter {

// Everything `main` does; returns the exit status: 0 after help, the version or a clean stop
// (SIGTERM, SIGINT), 1 when it cannot start (a targets file it cannot read, an address it cannot
// listen on), 2 for a command line it cannot use, 101 after a fatal stop of the engine.
int exporter_entry(int argc, const char* const* argv);

}  // namespace curve_probe::exporter
