// The targets file: what a good file gives, and the one error each kind of bad line gives.
#include "pool/targets_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "keys/server_key.hpp"

namespace curve_probe {
namespace {

// Both keys are 44 characters long, and the columns expected in the errors below build on that.
constexpr std::string_view KEY_A = "AKnL4NNf3DGWZJS6cPknBuEGnVsV4A4m5tgebLHaRSZ9";
constexpr std::string_view KEY_B = "9hSR6S7WPtxmTojgo6GG3k4yDPecgJY292j7xrsUGWBu";

// Adds one space and no newline; the caller ends the line, or leaves it open to test a last line
// without an end. With a 44-character key the rest starts at column 46, so in "h 1 x" the x stands
// at column 50.
std::string line_of(std::string_view key, std::string_view rest) {
  return std::string(key) + " " + std::string(rest);
}

// The content has six lines: a comment, an empty line, alpha, a line of blanks, a target indented
// by a tab and without a name, and a last one with no newline. KEY_A appears twice, which is
// allowed: names have to be unique, not keys.
TEST(TargetsFile, ReadsTargetsInFileOrder) {
  const std::string content =
      "# the pool\n"
      "\n" +
      line_of(KEY_A, "10.0.0.1 9702 alpha  # first\n") +
      "   \t\n"
      "\t" +
      std::string(KEY_B) + "\t::1\t00080\r\n" + line_of(KEY_A, "h 9 ü");
  const auto targets = read_targets("pool.txt", content);
  ASSERT_TRUE(targets) << targets.error().text();
  ASSERT_EQ(targets.value().size(), 3U);

  const PoolTarget& alpha = targets.value()[0];
  EXPECT_EQ(alpha.name, "alpha");
  EXPECT_EQ(alpha.dest, KEY_A);
  EXPECT_EQ(alpha.zmq_ip, "10.0.0.1");
  EXPECT_EQ(alpha.zmq_port, "9702");
  // Comments and blank lines give no target but still count as lines, so the number matches what
  // an editor shows.
  EXPECT_EQ(alpha.line, 3U);
  EXPECT_EQ(alpha.server_key, try_derive_curve_server_key(KEY_A).value());

  const PoolTarget& unnamed = targets.value()[1];
  EXPECT_EQ(unnamed.name, "::1:00080");  // the carriage return is not part of the port
  // The port stays text as it was written, leading zeros included, and the default name,
  // ADDRESS:PORT, is made from that same text.
  EXPECT_EQ(unnamed.zmq_port, "00080");
  EXPECT_EQ(unnamed.line, 5U);
  EXPECT_EQ(unnamed.server_key, try_derive_curve_server_key(KEY_B).value());

  EXPECT_EQ(targets.value()[2].name, "ü");
  EXPECT_EQ(targets.value()[2].line, 6U);
}

// The bad line stands first, second or third, and the error has to name that line. Comments are
// checked like other text: "# caf\xE9" is refused although it holds no target.
TEST(TargetsFile, RefusesTheWholeFileAtItsFirstBadLine) {
  const std::string good = line_of(KEY_A, "127.0.0.1 9702 a\n");
  const struct {
    // Some literals are split after an escape because a hex escape takes in every hex digit that
    // follows: "\x85b" would be read as one number. The content with a zero byte is given its
    // length, 8, since a plain literal would end at that byte.
    std::string content;
    // Columns count bytes from 1. In the line with "\xC3\xBC" the two-byte letter fills columns 50
    // and 51, so the U+202E after it is reported at column 52. In "x # 1 2 3" the comment is cut
    // off before the fields are counted, which leaves 1.
    std::string error;
  } cases[] = {
      {good + std::string(KEY_B) + " 127.0.0.1\n",
       "pool.txt:2: too few fields (2); a target is DEST ADDRESS PORT [NAME]"},
      {good + "x # 1 2 3\n",
       "pool.txt:2: too few fields (1); a target is DEST ADDRESS PORT [NAME]"},
      {line_of(KEY_B, "h 1 name extra\n") + good,
       "pool.txt:1: too many fields (5); a target is DEST ADDRESS PORT [NAME]"},
      {good + "0OIl h 1\n",
       "pool.txt:2: DEST \"0OIl\" is not a verification key (Error while transform to base58: "
       "Invalid character '108' at position 3)"},
      {good + "2NEpo7TZRRrLZSi2U h 1\n",
       "pool.txt:2: DEST \"2NEpo7TZRRrLZSi2U\" is not a verification key (Error while transform "
       "to curve25519: Invalid bytes for \"PublicKey\")"},
      {good + "11111111111111111111111111111111 h 1\n",
       "pool.txt:2: DEST \"11111111111111111111111111111111\" is not a verification key (Error "
       "while transform to curve25519: Ed25519 public key refused by libsodium: small order, "
       "off the curve or outside the prime-order subgroup)"},
      {good + line_of(KEY_B, "h 65536\n"),
       "pool.txt:2: PORT \"65536\" is not a number from 0 to 65535"},
      {good + line_of(KEY_B, "h -1\n"), "pool.txt:2: PORT \"-1\" is not a number from 0 to 65535"},
      {good + line_of(KEY_B, "h 97O2\n"),
       "pool.txt:2: PORT \"97O2\" is not a number from 0 to 65535"},
      {good + "\n" + line_of(KEY_B, "h 1 a\n"),
       "pool.txt:3: the name \"a\" is already that of line 1"},
      {line_of(KEY_A, "h 1\n") + line_of(KEY_B, "h 01 h:1\n"),
       "pool.txt:2: the name \"h:1\" is already that of line 1"},
      {good + line_of(KEY_B, "h 1 b\xC3\n"), "pool.txt:2: the line is not UTF-8 text"},
      {good + "# caf\xE9\n", "pool.txt:2: the line is not UTF-8 text"},
      {good + line_of(KEY_B, "h 1 \x1b[2J\n"),
       "pool.txt:2: the line holds a control character (byte 27 at column 50)"},
      {good + line_of(KEY_B, std::string("h 1 a\0b\n", 8)),
       "pool.txt:2: the line holds a control character (byte 0 at column 51)"},
      {good + line_of(KEY_B, "h 1 a\rb\n"),
       "pool.txt:2: the line holds a control character (byte 13 at column 51)"},
      {good + line_of(KEY_B,
                      "h 1 a\xC2\x85"
                      "b\n"),
       "pool.txt:2: the line holds a control character (U+0085 at column 51)"},
      {good + line_of(KEY_B,
                      "h 1 \xC2\x9B"
                      "2J\n"),
       "pool.txt:2: the line holds a control character (U+009B at column 50)"},
      {good + line_of(KEY_B, "h 1 \xC3\xBC\xE2\x80\xAEtxt.exe\n"),
       "pool.txt:2: the line holds an invisible format character (U+202E at column 52)"},
      {good + line_of(KEY_B,
                      "h 1 a\xE2\x81\xA6"
                      "b\n"),
       "pool.txt:2: the line holds an invisible format character (U+2066 at column 51)"},
      {good + line_of(KEY_B,
                      "h 1 al\xE2\x80\x8B"
                      "pha\n"),
       "pool.txt:2: the line holds an invisible format character (U+200B at column 52)"},
      {good + line_of(KEY_B, "h 1 a\xEF\xBB\xBF\n"),
       "pool.txt:2: the line holds an invisible format character (U+FEFF at column 51)"},
      {good + line_of(KEY_B,
                      "h 1 soft\xC2\xAD"
                      "hyphen\n"),
       "pool.txt:2: the line holds an invisible format character (U+00AD at column 54)"},
      {good + line_of(KEY_B, "h 1 tag\xF3\xA0\x80\x81\n"),
       "pool.txt:2: the line holds an invisible format character (U+E0001 at column 53)"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + good,
       "pool.txt:1: the line holds an invisible format character (U+FEFF at column 1)"},
      {"\xEF\xBB\xBF" + good + "\xEF\xBB\xBF" + good,
       "pool.txt:2: the line holds an invisible format character (U+FEFF at column 1)"},
      {"\xEF\xBB\xBF# only a comment\n",
       "pool.txt: no targets in it; each line names one as DEST ADDRESS PORT [NAME]"},
      {"", "pool.txt: no targets in it; each line names one as DEST ADDRESS PORT [NAME]"},
      {"# nothing yet\n\n \t \n",
       "pool.txt: no targets in it; each line names one as DEST ADDRESS PORT [NAME]"},
  };
  for (const auto& c : cases) {
    // Escaped for printing, since many contents hold bytes that would otherwise act on the
    // terminal or vanish from the message.
    SCOPED_TRACE(::testing::PrintToString(c.content));
    const auto targets = read_targets("pool.txt", c.content);
    ASSERT_FALSE(targets);
    EXPECT_EQ(targets.error().text(), c.error);
  }
}

TEST(TargetsFile, SkipsAByteOrderMarkAtTheStart) {
  // Were the mark not skipped, its three bytes would be taken as part of the line. It is dropped
  // just once and just at the start of the file: a second one, or one on a later line, is refused
  // in the cases above.
  const auto targets =
      read_targets("pool.txt", "\xEF\xBB\xBF" + line_of(KEY_A, "127.0.0.1 9702 alpha\n") +
                                   line_of(KEY_B, "h 1\n"));
  ASSERT_TRUE(targets) << targets.error().text();
  ASSERT_EQ(targets.value().size(), 2U);
  EXPECT_EQ(targets.value()[0].dest, KEY_A);
  EXPECT_EQ(targets.value()[0].name, "alpha");
  EXPECT_EQ(targets.value()[0].line, 1U);
  EXPECT_EQ(targets.value()[1].line, 2U);
}

// A line may be as long as the file; a DEST longer than any key is refused in the words a
// decoded one would get, without the decoding, which once took minutes for a few hundred KB.
TEST(TargetsFile, RefusesADestTooLongForAKeyAtOnce) {
  std::string invalid_inside(300000, 'z');
  // Two characters outside the base58 alphabet, the '0' before the 'l'. The expected error names
  // the later one, code 108 at position 200000, just as "0OIl" is blamed on its last character.
  invalid_inside[123456] = '0';
  invalid_inside[200000] = 'l';
  // The same words that a short DEST which decodes to the wrong number of bytes gets, so a reader
  // of the error cannot tell that the decoding was left out.
  const std::string curve_step =
      "Error while transform to curve25519: Invalid bytes for \"PublicKey\"";
  const struct {
    // A 32-byte key takes at most 44 base58 characters, so the two 45-character cases lie just
    // past the limit. A leading '1' stands for a zero byte, which makes "1" + KEY_A a key with one
    // byte too many.
    std::string dest;
    std::string problem;
  } cases[] = {
      {std::string(300000, 'z'), curve_step},
      {std::string(45, '1'), curve_step},
      {"1" + std::string(KEY_A), curve_step},
      {invalid_inside,
       "Error while transform to base58: Invalid character '108' at position 200000"},
  };
  // Taken once before the loop, so the limit below covers all cases together. The clock is steady,
  // so a change of the system time cannot upset it.
  const auto started = std::chrono::steady_clock::now();
  for (const auto& c : cases) {
    // Cut to 50 characters to keep 300,000 out of the trace; the error itself is still compared
    // with the DEST in full.
    SCOPED_TRACE(c.dest.substr(0, 50));
    const auto targets = read_targets("pool.txt", c.dest + " 127.0.0.1 9702\n");
    ASSERT_FALSE(targets);
    EXPECT_EQ(targets.error().text(),
              "pool.txt:1: DEST \"" + c.dest + "\" is not a verification key (" + c.problem + ")");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// Two different steps fail: the first path cannot be opened, whereas a folder can be opened for
// reading and then fails at the read, so the messages differ in "open" and "read".
TEST(TargetsFile, NamesTheFileItCannotRead) {
  const struct {
    std::string path;
    std::string error;
  } cases[] = {
      {"/nonexistent/pool.txt", "/nonexistent/pool.txt: cannot open it: No such file or directory"},
      {"/", "/: cannot read it: Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto targets = load_targets(c.path);
    ASSERT_FALSE(targets);
    EXPECT_EQ(targets.error().text(), c.error);
  }
}

TEST(TargetsFile, LoadsAFileFromItsPath) {
  // An array that can be written to, because mkstemp replaces the six X's in place with the name
  // it picked.
  char path[] = "/tmp/targets_file_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is loaded.
  std::ofstream(path) << line_of(KEY_A, "127.0.0.1 9702\n");
  const auto targets = load_targets(path);
  // Removed before the first check that can leave the test, so a failure leaves no file behind.
  // The same order is kept in the next test.
  std::remove(path);
  ASSERT_TRUE(targets) << targets.error().text();
  ASSERT_EQ(targets.value().size(), 1U);
  EXPECT_EQ(targets.value()[0].name, "127.0.0.1:9702");
}

TEST(TargetsFile, RefusesAFileTooLargeForAnyPool) {
  char path[] = "/tmp/targets_file_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Sets the size without writing data, one byte over the limit, which keeps the test quick.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(MAX_TARGETS_FILE_BYTES + 1)), 0);
  close(fd);
  const auto targets = load_targets(path);
  std::remove(path);
  ASSERT_FALSE(targets);
  EXPECT_EQ(targets.error().text(),
            std::string(path) + ": larger than 16 MiB; no pool is that large");
}

// A FIFO in a fresh folder, removed with it.
class FifoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into folder_ itself, so path_ can be put together only after
    // this call. If a check here fails, the test body is skipped but TearDown still runs.
    ASSERT_NE(::mkdtemp(folder_.data()), nullptr);
    path_ = folder_ + "/targets.fifo";
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  }
  void TearDown() override {
    ::unlink(path_.c_str());
    ::rmdir(folder_.c_str());
  }

  std::string folder_ = "/tmp/targets_file_test_XXXXXX";
  std::string path_;
};

// A FIFO that no program opens for writing made the open wait for ever; under a limit, the wait
// ends at the time limit or as soon as the stop descriptor turns readable, and a FIFO that is
// written to is read whole.
TEST_F(FifoTest, ALimitedReadNeverWaitsForAWriterForEver) {
  using namespace std::chrono_literals;
  // The -1 means that there is no stop descriptor, so nothing but the time limit can end this
  // wait.
  const auto timed_out = load_targets(path_, ReadLimit{300ms, -1});
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().text(),
            path_ + ": cannot read it within 300 ms; is it a pipe that no program writes to?");

  std::array<int, 2> stop{};
  ASSERT_EQ(::pipe(stop.data()), 0);
  // The byte is written before the load starts, so the stop descriptor is readable from the outset
  // and no second thread is needed.
  ASSERT_EQ(::write(stop[1], "x", 1), 1);
  const auto started = std::chrono::steady_clock::now();
  // With a limit of 600 s, a return in under 60 s can only be the work of the stop.
  const auto stopped = load_targets(path_, ReadLimit{600s, stop[0]});
  ::close(stop[0]);
  ::close(stop[1]);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), path_ + ": reading it was cut short by a stop");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

  // Opening a FIFO for writing waits until someone opens it for reading, so the writer needs a
  // thread of its own; on this one it would block before the load began.
  std::thread writer([this] { std::ofstream(path_) << line_of(KEY_A, "127.0.0.1 9702 alpha\n"); });
  const auto written = load_targets(path_, ReadLimit{600s, -1});
  // Joined before the checks: leaving the test with the thread still joinable would end the whole
  // program.
  writer.join();
  ASSERT_TRUE(written) << written.error().text();
  ASSERT_EQ(written.value().size(), 1U);
  EXPECT_EQ(written.value()[0].name, "alpha");
}

}  // namespace
}  // namespace curve_probe
