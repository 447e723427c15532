// curve-probe-exporter: CURVE probes of validator nodes over HTTP, for Prometheus.
#include "exporter/exporter_entry.hpp"

int main(int argc, char** argv) { return curve_probe::exporter::exporter_entry(argc, argv); }
