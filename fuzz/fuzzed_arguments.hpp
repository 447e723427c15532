// The command line a fuzz input stands for, as the command-line fuzz targets read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The arguments are separated by NUL bytes in the input, after a program name that is always
// there; `argv` points into `args`, as a process's argv would.
struct FuzzedArguments {
  std::vector<std::string> args{"curve-probe"};
  std::vector<const char*> argv;

  FuzzedArguments(const std::uint8_t* data, std::size_t size) {
    std::string current;
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == 0) {
        args.push_back(current);
        current.clear();
      } else {
        current.push_back(static_cast<char>(data[i]));
      }
    }
    if (size > 0) args.push_back(current);
    argv.reserve(args.size());
    for (const auto& a : args) argv.push_back(a.c_str());
  }
  FuzzedArguments(const FuzzedArguments&) = delete;
  FuzzedArguments& operator=(const FuzzedArguments&) = delete;
};
