// Process entry: the command line, the run, and the one place where a fatal stop is caught.
#pragma once

namespace curve_probe {

// Everything `main` does; returns the exit status (0, or 101 after a fatal stop).
int process_entry(int argc, const char* const* argv);

}  // namespace curve_probe
