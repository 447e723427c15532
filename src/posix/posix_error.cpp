// The text of a failed system call.
#include "posix/posix_error.hpp"

#include <cerrno>
#include <cstring>

namespace curve_probe {

PosixError PosixError::last(const char* call) noexcept { return PosixError{call, errno}; }

std::string PosixError::text() const { return std::string(call) + ": " + std::strerror(number); }

}  // namespace curve_probe
