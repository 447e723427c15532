// The targets file of a pool run: one node a line, read and checked whole before anything is
// probed, so that a mistake on line 7 stops the run before line 1 is contacted.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "keys/public_key.hpp"
#include "pool/pool_stack.hpp"

namespace curve_probe {

// One node of the pool, as its line gave it.
struct PoolTarget {
  std::string name;      // NAME, or "ADDRESS:PORT" when the line has none; unique in the file
  std::string dest;      // the node's verification key, base58
  std::string zmq_ip;    // ADDRESS as written
  std::string zmq_port;  // PORT as written: a decimal number from 0 to 65535
  std::size_t line = 0;  // from 1
  curve25519::PublicKey server_key;  // derived from `dest`, so that the probe need not do it
  // The node stack's address and port, where the file gives them (a genesis file's node_ip and
  // node_port; a targets file holds none): empty otherwise.
  std::string node_ip{};
  std::string node_port{};
  // The stack that zmq_ip and zmq_port reach: the client stack, unless a pool run made this
  // target of a validator's node stack.
  PoolStack stack = PoolStack::Client;
};

// Why a targets file was refused.
struct TargetsError {
  std::string file_name;  // as the operator named it ("standard input" for "-")
  std::size_t line = 0;   // from 1; 0 when the fault is the file's as a whole
  std::string message;    // what is wrong, without the place

  // "pool.txt:7: " + message, or "pool.txt: " + message for the file as a whole.
  std::string text() const;
};

// The most a targets file may hold; anything longer is refused rather than read into memory.
inline constexpr std::size_t MAX_TARGETS_FILE_BYTES = std::size_t{16} << 20U;

// The name and the bytes of a targets file, as read.
struct TargetsInput {
  std::string file_name;
  std::string content;
};

// Reads the file at `path`, or standard input for "-", whole. A file that cannot be opened or
// read, or one larger than MAX_TARGETS_FILE_BYTES, is an error naming the file.
Result<TargetsInput, TargetsError> read_targets_input(const std::string& path);

// A bound on one read of a targets file, for a reader that must not wait on a pipe's writer.
struct ReadLimit {
  std::chrono::milliseconds time_limit{0};
  int stop_fd = -1;  // when it polls readable, the read gives up at once; -1 for none
};

// As above, but the file is opened without waiting (a FIFO with no writer) and read only as far
// as `limit` allows: running out of time, or `limit.stop_fd` turning readable, is an error
// naming the file.
Result<TargetsInput, TargetsError> read_targets_input(const std::string& path,
                                                      const ReadLimit& limit);

// Checks `content` line by line: "DEST ADDRESS PORT [NAME]", fields separated by blanks (spaces
// or tabs), "#" starting a comment to the end of the line, blank lines skipped, a carriage return
// before the line break ignored, a UTF-8 byte-order mark at the very start skipped. The first
// fault refuses the whole file: a line that is not UTF-8 or holds a control character (C0 but the
// tab, DEL, C1) or an invisible format character (Unicode's category Cf: the BiDi controls, zero
// widths, U+FEFF), too few or too many fields, a DEST that is not a verification key (one longer
// than 44 characters is refused without being decoded), a PORT that is not a number from 0 to
// 65535, a name already used on an earlier line, or no target at all. `file_name` goes into the
// error.
Result<std::vector<PoolTarget>, TargetsError> read_targets(std::string_view file_name,
                                                           std::string_view content);

// read_targets_input, then read_targets.
Result<std::vector<PoolTarget>, TargetsError> load_targets(const std::string& path);
Result<std::vector<PoolTarget>, TargetsError> load_targets(const std::string& path,
                                                           const ReadLimit& limit);

}  // namespace curve_probe
