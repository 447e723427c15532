// curve-probe: can a CURVE-secured ZeroMQ connection to a validator node be made, and is it
// answered?
#include "main/process_entry.hpp"

int main(int argc, char** argv) { return curve_probe::process_entry(argc, argv); }
