// A run's output files, written whole or not at all. Each is written to a temporary file
// beside its target (in the same directory, so that renaming it is atomic), and commit()
// renames them into place only once every one is complete. Until then nothing of the run
// stays: a failure, the destructor and SIGINT, SIGTERM or SIGHUP (temporary_paths.hpp) remove
// every temporary. Messages carry the system's reason ("No space left on device").
#pragma once

#include <stdint.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Writes all of bytes to fd, again after an interruption; false, with errno set, on failure.
bool write_all(int fd, std::span<const uint8_t> bytes);

class OutputFiles {
 public:
  OutputFiles() = default;
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // Creates the temporary for target and returns its number for write(); nullopt, with
  // "cannot write TARGET: reason" in *error, when target is a directory or its directory
  // takes no new file.
  std::optional<std::size_t> add(const std::filesystem::path& target, std::string* error);

  // Appends bytes to an output's temporary.
  bool write(std::size_t output, std::span<const uint8_t> bytes, std::string* error);

  // Closes every temporary and renames each onto its target, in the order they were added.
  // On any failure no output of the run stays: the temporaries and the targets renamed so far
  // are removed.
  bool commit(std::string* error);

 private:
  struct Output {
    std::filesystem::path target;
    std::filesystem::path temporary;
    int fd = -1;
  };
  void discard();

  std::vector<Output> outputs_;
};
