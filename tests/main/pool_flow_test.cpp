// The pool run's choice of libzmq I/O threads when --io-threads is not given.
#include "main/pool_flow.hpp"

#include <gtest/gtest.h>

#include <cstddef>

#include "main/pool_command_line.hpp"

namespace curve_probe {
namespace {

// A small pool pays for no thread it does not use; a large one gets more, never fewer as it grows,
// and never more than --io-threads itself takes.
TEST(PoolIoThreads, OneForASmallPoolAndMoreAsItGrows) {
  for (std::size_t open = 1; open <= 10; ++open) {
    SCOPED_TRACE(open);
    EXPECT_EQ(io_threads_for(open), 1);
  }
  int previous = 1;
  for (std::size_t open = 1; open <= 100'000; open += open / 8 + 1) {
    SCOPED_TRACE(open);
    const int threads = io_threads_for(open);
    EXPECT_GE(threads, previous);
    EXPECT_LE(threads, MOST_IO_THREADS);
    previous = threads;
  }
  EXPECT_GT(io_threads_for(256), 1) << "the default --parallel on a large pool";
}

}  // namespace
}  // namespace curve_probe
