// Reading a tool's input file whole: only a regular file (a FIFO or a device is refused
// without blocking on it), and its size is judged before a byte is read.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct InputLimit {
  uint64_t bytes;      // the most the input may hold
  std::string reason;  // why, as the refusal states it: "(it must end below ...)"
};

// The file's bytes, or nullopt with one line in *error that starts with the path and says what
// is wrong: it cannot be opened or read (with the system's reason), is not a regular file,
// is empty, or is larger than limit ("the kernel has 25000000 bytes; at most 24772608 fit
// (reason)"). what names the input in the messages ("kernel", "image").
std::optional<std::vector<uint8_t>> read_input_file(const std::filesystem::path& path,
                                                    const char* what, const InputLimit& limit,
                                                    std::string* error);
