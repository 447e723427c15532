// mkdir, access and a whole write to a new file.
#include "posix/new_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/file_descriptor.hpp"

namespace curve_probe {

// Files are made without ever replacing one that exists: O_EXCL has the kernel refuse in the same
// step that creates. Failures come back as the call's name and its errno.
Status<PosixError> make_folder(const std::string& path, mode_t mode) noexcept {
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST) return Unit{};
  return Err{PosixError::last("mkdir")};
}

bool path_exists(const std::string& path) noexcept { return ::access(path.c_str(), F_OK) == 0; }

Status<PosixError> write_new_file(const std::string& path, std::string_view text,
                                  mode_t mode) noexcept {
  auto file = FileDescriptor::adopt(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode), "open");
  if (!file) return Err{file.error()};
  // A write may take only part: with 10 bytes left and 4 taken, the next pass starts at the fifth.
  // Empty text makes an empty file.
  while (!text.empty()) {
    const ssize_t written = ::write(file.value().get(), text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Err{PosixError::last("write")};
    // A write of 0 sets no errno, so EIO is given; going round again could loop for ever.
    if (written == 0) return Err{PosixError{"write", EIO}};
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return file.value().close();
}

}  // namespace curve_probe
