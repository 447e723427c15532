// Files made once: a folder made where there may be one, a new file written whole and never over
// another; and a loopback port held so that the kernel does not hand it out twice.
#include "posix/new_files.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "posix/loopback_port.hpp"
#include "scratch_folder.hpp"

namespace curve_probe {
namespace {

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// which still fails a comparison with the expected text.
std::string content_of(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(NewFiles, WritesANewFileWholeAndNeverOverAnother) {
  const testing::ScratchFolder scratch;
  const std::string folder = scratch.path() + "/pool";
  ASSERT_TRUE(make_folder(folder, 0755));
  ASSERT_TRUE(make_folder(folder, 0755)) << "a folder that exists is no error";
  const std::string path = folder + "/Node1.seed";
  EXPECT_FALSE(path_exists(path));
  ASSERT_TRUE(write_new_file(path, "first\n", 0600));
  EXPECT_TRUE(path_exists(path));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also holds. 0600 grants nothing to group or
  // others, so the usual umasks take nothing from it and the comparison can be exact.
  EXPECT_EQ(status.st_mode & 0777U, 0600U);

  struct Case {
    const char* what;
    std::string path;
    std::string_view call;
    int number;
  };
  // Both refusals must come from the open itself, before anything is written: one because the name
  // is taken, the other because the parent folder is missing.
  const Case refused[] = {
      {"a file that exists", path, "open", EEXIST},
      {"a folder that does not exist", scratch.path() + "/none/file", "open", ENOENT},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const auto written = write_new_file(c.path, "second\n", 0600);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().call, c.call);
    EXPECT_EQ(written.error().number, c.number);
  }
  // Checked after the refused write of "second\n": an open that truncated the file before failing
  // would show here.
  EXPECT_EQ(content_of(path), "first\n");
  // Only the last folder of a path is made; a missing parent is an error and is not created on the
  // way.
  const auto nested = make_folder(scratch.path() + "/none/pool", 0755);
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().number, ENOENT);
}

TEST(LoopbackPort, AHeldPortIsNotHandedOutAgain) {
  auto first = hold_loopback_port();
  // The first result stays in scope, so its port is still held while the second is chosen, and
  // also during the bind further down.
  auto second = hold_loopback_port();
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_NE(first.value().port, 0);
  EXPECT_NE(first.value().port, second.value().port);

  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  const FileDescriptor owned(other);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(first.value().port);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API's own cast
  EXPECT_NE(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // errno still belongs to the bind above; a system call placed between the two could overwrite
  // it.
  EXPECT_EQ(errno, EADDRINUSE);
}

}  // namespace
}  // namespace curve_probe
