// Running programs from the tests as a user would: a child process started directly (no shell
// in between), its standard streams on files, under a time limit; optionally signalled
// mid-run or given a tiny file system to fill.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

struct Outcome {
  int status = -1;  // the exit status, -1 when a signal ended the program
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

// Runs command[0], found on PATH unless it names a path, with the rest of command as its
// arguments: standard input from input, standard output and error into output and errors.
// Its exit status, or -1 when it could not run or did not exit. A run that outlives a few
// minutes is killed; that, and a program that cannot be started, fail the calling test.
int run_with_streams(const std::vector<std::string>& command, const std::filesystem::path& input,
                     const std::filesystem::path& output, const std::filesystem::path& errors);

// Runs program with arguments and nothing on standard input; its output and error come back
// in the outcome, through the hidden files .stdout and .stderr in scratch.
Outcome run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& scratch);

// Starts the program, waits until a hidden file (an output's temporary) appears in
// watched, then sends it signal_number. Fails the calling test when the program ends first.
Outcome run_program_and_signal(const std::filesystem::path& program,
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
std::optional<FullDiskRun> run_program_on_small_filesystem(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& scratch, const std::filesystem::path& directory,
    uint64_t size_bytes);

// The names in a directory, sorted; hidden ones (the tools' temporaries) included.
std::vector<std::string> directory_entries(const std::filesystem::path& directory);

}  // namespace test_support
