// Files made once and never overwritten: a folder, a file written whole where none was.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "posix/posix_error.hpp"

namespace curve_probe {

// Makes the folder `path` with `mode`; one that exists already is no error (mkdir's otherwise).
Status<PosixError> make_folder(const std::string& path, mode_t mode) noexcept;

// Whether anything is at `path`.
bool path_exists(const std::string& path) noexcept;

// Writes `text` to a new file at `path` made with `mode`, refusing a file that exists (O_EXCL):
// the error of the open, a write or the close.
Status<PosixError> write_new_file(const std::string& path, std::string_view text,
                                  mode_t mode) noexcept;

}  // namespace curve_probe
