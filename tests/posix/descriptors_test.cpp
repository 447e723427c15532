// The owners of descriptors: a descriptor closed exactly once, by its last owner; an eventfd's
// counter; an epoll set's keys; and each one's failure handed back with its errno.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "no_files_left.hpp"
#include "posix/epoll.hpp"
#include "posix/event_fd.hpp"
#include "posix/file_descriptor.hpp"

namespace curve_probe {
namespace {

// Generous: a signal from another thread arrives long before this.
constexpr int ARRIVAL_MS = 10'000;

// F_GETFD changes nothing and fails when the number is not in use. It sees the number alone, so a
// closed descriptor whose number has been given out again would look open.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A timeout of 0 looks without waiting. The revents check is needed because poll also returns 1
// for an error or a hang-up.
bool readable(int fd, int timeout_ms) {
  pollfd item{fd, POLLIN, 0};
  return ::poll(&item, 1, timeout_ms) == 1 && (item.revents & POLLIN) != 0;
}

// Both ends of a new pipe.
std::pair<FileDescriptor, FileDescriptor> new_pipe() {
  // Starts at -1 so that a failed pipe2 yields two owners of nothing. The check is EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  std::array<int, 2> ends{-1, -1};
  EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

TEST(FileDescriptor, ClosesWhatItOwnsOnceAndOnlyThat) {
  auto [read_end, write_end] = new_pipe();
  // The numbers are copied out now because the owners lose them when moved from, and the later
  // checks ask about the bare numbers.
  const int first = read_end.get();
  const int second = write_end.get();
  ASSERT_TRUE(is_open(first) && is_open(second));
  {
    FileDescriptor moved(std::move(read_end));
    EXPECT_FALSE(read_end);  // NOLINT(bugprone-use-after-move): moved from is empty
    EXPECT_EQ(moved.get(), first);
    EXPECT_TRUE(is_open(first));
  }
  EXPECT_FALSE(is_open(first)) << "the last owner's end closes it";

  FileDescriptor target = std::move(write_end);
  // Opened while the second number is still held, so the new pipe cannot be given that number and
  // the check after the assignment really tests the close.
  auto [other_read, other_write] = new_pipe();
  const int replaced = other_read.get();
  target = std::move(other_read);
  EXPECT_FALSE(is_open(second)) << "assigning over an owner closes what it held";
  EXPECT_TRUE(is_open(replaced));
  EXPECT_TRUE(target.close());
  EXPECT_FALSE(target);
  EXPECT_FALSE(is_open(replaced));
  EXPECT_TRUE(target.close()) << "closing nothing is no error";
}

TEST(FileDescriptor, HandsBackTheErrorsOfTheCallsItWraps) {
  // adopt() calls nothing here; it takes a negative result together with the errno the failed call
  // left, so the test sets errno by hand.
  errno = EMFILE;
  const auto none = FileDescriptor::adopt(-1, "socket");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().number, EMFILE);
  EXPECT_EQ(none.error().text(), "socket: Too many open files");

  auto [read_end, write_end] = new_pipe();
  ASSERT_EQ(::close(read_end.get()), 0);  // behind the owner's back
  // No descriptor is opened since the close above, so the number is still unused and this second
  // close gets EBADF.
  const auto closed = read_end.close();
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().number, EBADF);
  EXPECT_FALSE(read_end) << "an owner whose close failed holds nothing";
}

// Signals add up in one counter: two of them make the descriptor readable once, and a single drain
// returns 2 and sets it back to 0.
TEST(EventFd, CountsSignalsUntilDrained) {
  auto made = EventFd::create();
  ASSERT_TRUE(made) << made.error().text();
  const EventFd& wake = made.value();
  EXPECT_FALSE(readable(wake.fd(), 0));
  ASSERT_TRUE(wake.signal());
  ASSERT_TRUE(wake.signal());
  EXPECT_TRUE(readable(wake.fd(), 0));
  const auto count = wake.drain();
  ASSERT_TRUE(count);
  EXPECT_EQ(count.value(), 2U);
  EXPECT_FALSE(readable(wake.fd(), 0));
  const auto again = wake.drain();
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), 0U) << "an empty counter drains to 0, without blocking";

  std::thread other([&wake] { EXPECT_TRUE(wake.signal()); });
  EXPECT_TRUE(readable(wake.fd(), ARRIVAL_MS)) << "a signal from another thread wakes a wait";
  other.join();

  const int fd = wake.fd();
  EventFd moved = std::move(made).value();
  EXPECT_EQ(moved.fd(), fd);
  // made still holds an EventFd after the move, one that owns nothing, so reading value() is
  // allowed and gives -1.
  EXPECT_EQ(made.value().fd(), -1);  // NOLINT(bugprone-use-after-move): moved from is empty
}

TEST(Epoll, ReportsEachWatchedDescriptorWithItsKey) {
  auto made = Epoll::create();
  ASSERT_TRUE(made) << made.error().text();
  Epoll& epoll = made.value();
  auto first = EventFd::create();
  auto second = EventFd::create();
  ASSERT_TRUE(first && second);
  const int a = first.value().fd();
  const int b = second.value().fd();
  ASSERT_TRUE(epoll.add(a, EPOLLIN, 7));
  // A key wider than 32 bits, so cutting it down to an int on the way would be noticed.
  ASSERT_TRUE(epoll.add(b, EPOLLIN, 1ULL << 40));

  std::array<epoll_event, 4> room{};
  const auto none = epoll.wait(room, 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none.value().empty());

  ASSERT_TRUE(first.value().signal());
  ASSERT_TRUE(second.value().signal());
  const auto both = epoll.wait(room, ARRIVAL_MS);
  ASSERT_TRUE(both);
  std::vector<std::uint64_t> keys;
  for (const epoll_event& event : both.value()) keys.push_back(std::uint64_t{event.data.u64});
  // The order in which epoll reports ready descriptors is not promised, so the keys are sorted
  // before the comparison.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{7, 1ULL << 40}));

  // Neither counter was drained and the watch is level-triggered, so both descriptors are still
  // ready; the room for one event is what limits the answer.
  const auto cut = epoll.wait(std::span(room).first(1), 0);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut.value().size(), 1U) << "no more events than the room takes";

  ASSERT_TRUE(epoll.modify(a, EPOLLIN, 8));
  // b is still readable, so its absence from the next wait is due to the removal; a comes back
  // under its new key 8 in place of 7.
  ASSERT_TRUE(epoll.remove(b));
  const auto changed = epoll.wait(room, ARRIVAL_MS);
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed.value().size(), 1U);
  const std::uint64_t key = changed.value().front().data.u64;  // a copy: the field is packed
  EXPECT_EQ(key, 8U);
}

TEST(Epoll, HandsBackTheErrnoOfEachRefusedChange) {
  auto made = Epoll::create();
  ASSERT_TRUE(made);
  Epoll& epoll = made.value();
  auto wake = EventFd::create();
  ASSERT_TRUE(wake);
  const int fd = wake.value().fd();
  struct Case {
    const char* what;
    Status<PosixError> result;
    int number;
  };
  // The order of these calls matters: the first two need fd to be unwatched to get ENOENT, and the
  // second add needs the successful one before it to get EEXIST.
  const auto modified_unwatched = epoll.modify(fd, EPOLLIN, 1);
  const auto removed_unwatched = epoll.remove(fd);
  ASSERT_TRUE(epoll.add(fd, EPOLLIN, 1));
  const auto added_twice = epoll.add(fd, EPOLLIN, 1);
  const auto added_itself = epoll.add(epoll.fd(), EPOLLIN, 2);
  const Case cases[] = {
      {"modify a descriptor not watched", modified_unwatched, ENOENT},
      {"remove a descriptor not watched", removed_unwatched, ENOENT},
      {"add a descriptor twice", added_twice, EEXIST},
      {"add the set to itself", added_itself, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().number, c.number);
    EXPECT_STREQ(c.result.error().call, "epoll_ctl");
  }
}

TEST(PosixResources, WithNoDescriptorLeftCreationFailsWithEmfile) {
  // Has to come before the creations and outlive them, since the limit holds for as long as this
  // object exists.
  const testing::NoFilesLeft no_files;
  if (!no_files.in_force()) GTEST_SKIP() << "the open-files limit cannot be lowered here";
  // Both are tried before either is checked, so each meets the shortage itself.
  const auto epoll = Epoll::create();
  const auto wake = EventFd::create();
  ASSERT_FALSE(epoll);
  ASSERT_FALSE(wake);
  EXPECT_EQ(epoll.error().text(), "epoll_create1: Too many open files");
  EXPECT_EQ(wake.error().text(), "eventfd: Too many open files");
}

}  // namespace
}  // namespace curve_probe
