// Running the tools as a user would, from the tests: a child process with its standard output
// and error captured, under a time limit, optionally signalled mid-run or given a tiny
// file system to fill.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tool_test {

struct Outcome {
  int status = -1;  // the exit status, -1 when a signal ended the program
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::vector<uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// The names in a directory, sorted; hidden ones (the tools' temporaries) included.
std::vector<std::string> directory_entries(const std::filesystem::path& directory);

// Runs program with arguments and nothing on standard input; its output and error go through
// files in scratch. A run that outlives a few minutes is killed and fails the calling test.
Outcome run_tool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& scratch);

// Starts the program, waits until a hidden file (an output's temporary) appears in
// watched, then sends it signal_number. Fails the calling test when the program ends first.
Outcome run_tool_and_signal(const std::filesystem::path& program,
                            const std::vector<std::string>& arguments,
                            const std::filesystem::path& scratch,
                            const std::filesystem::path& watched, int signal_number);

struct FullDiskRun {
  Outcome outcome;
  std::vector<std::string> left;  // what the run left in the small file system
};

// Runs the program in a private mount namespace where directory is a new tmpfs of
// size_bytes, so that the program's writes there run out of space; nullopt when the machine
// gives no mount namespace (neither as root, unshare -m, nor unprivileged, unshare -Urm).
std::optional<FullDiskRun> run_tool_on_small_filesystem(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& scratch, const std::filesystem::path& directory,
    uint64_t size_bytes);

}  // namespace tool_test
