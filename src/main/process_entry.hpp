// Process entry: the command line, the run, and the one place where a fatal stop is caught.
#pragma once

namespace curve_probe {

// Everything `main` does; returns the exit status (0, or 101 after a fatal stop; 2 after an
// unknown option once --exit-code has been read; a report's own status where one is asked).
int process_entry(int argc, const char* const* argv);

}  // namespace curve_probe
