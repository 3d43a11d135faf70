/*
 * Spawns child processes with their standard streams on files, waits for them by polling under a
 * deadline, and turns the wait status into results for the tests. The capturing runs share two
 * fixed file names in the scratch directory, so runs that overlap in time need separate scratch
 * directories. A child's pid may be waited on successfully just once, which decides where each
 * path stops using it. The small file system run is built on an ordinary captured run, with a
 * shell script doing the mount inside a new namespace.
 */
#include "tests/support/processes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "tests/support/files.hpp"

extern char** environ;

namespace test_support {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto time_limit = 300s;

pid_t start(const std::vector<std::string>& command, const fs::path& input,
            const fs::path& output, const fs::path& errors) {
  // posix_spawnp wants pointers to mutable characters, so the command is copied. argv points into
  // these strings, which must stay unchanged until the spawn.
  std::vector<std::string> texts = command;
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t child = 0;
  // Returns an error number, 0 for success, and hands the child this process's environment.
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(spawned, 0) << "cannot run " << command[0];
  return spawned == 0 ? child : -1;
}

pid_t start_capturing(const fs::path& program, const std::vector<std::string>& arguments,
                      const fs::path& scratch) {
  std::vector<std::string> command{program.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return start(command, "/dev/null", scratch / ".stdout", scratch / ".stderr");
}

// The child's wait status once it has ended; nullopt while it runs.
std::optional<int> poll(pid_t child) {
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child runs. Once it gives the pid the child is reaped,
  // and later polls for it would not succeed.
  if (waitpid(child, &status, WNOHANG) == child) return status;
  return std::nullopt;
}

// The child's wait status; nullopt when it outlived the time limit and was killed.
std::optional<int> wait_within_limit(pid_t child) {
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  std::optional<int> status;
  // The loop tests whether a status is present, not its value, so a clean exit with status 0 ends
  // it too.
  while (!(status = poll(child))) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the program still ran after " << time_limit.count() << " s: killed";
      kill(child, SIGKILL);
      int ignored;
      // Reaps the killed child so that no zombie stays behind; this wait may block because SIGKILL
      // cannot be caught.
      waitpid(child, &ignored, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(5ms);
  }
  return status;
}

Outcome finish(pid_t child, const fs::path& scratch) {
  Outcome outcome;
  // A failed start must stop here: waitpid would take -1 to mean any child, and kill would take it
  // to mean every process it may signal.
  if (child < 0) return outcome;
  const std::optional<int> status = wait_within_limit(child);
  if (!status) return outcome;
  if (WIFEXITED(*status)) outcome.status = WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) outcome.signal = WTERMSIG(*status);
  // Read only after the child has ended, so its output is complete.
  outcome.out = read_text(scratch / ".stdout");
  outcome.err = read_text(scratch / ".stderr");
  return outcome;
}

}  // namespace

int run_with_streams(const std::vector<std::string>& command, const fs::path& input,
                     const fs::path& output, const fs::path& errors) {
  const pid_t child = start(command, input, output, errors);
  if (child < 0) return -1;
  const std::optional<int> status = wait_within_limit(child);
  // A child that ended by a signal gives -1, as does one killed at the time limit.
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

std::vector<std::string> directory_entries(const fs::path& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

Outcome run_program(const fs::path& program, const std::vector<std::string>& arguments,
                    const fs::path& scratch) {
  return finish(start_capturing(program, arguments, scratch), scratch);
}

Outcome run_program_and_signal(const fs::path& program, const std::vector<std::string>& arguments,
                               const fs::path& scratch, const fs::path& watched,
                               int signal_number) {
  const pid_t child = start_capturing(program, arguments, scratch);
  if (child < 0) return {};
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  for (;;) {
    const std::vector<std::string> names = directory_entries(watched);
    if (std::any_of(names.begin(), names.end(), [](const std::string& name) {
          // The capture files are hidden too, and would count as the temporary when watched is the
          // scratch directory itself.
          return name[0] == '.' && name != ".stdout" && name != ".stderr";
        })) {
      break;
    }
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      ADD_FAILURE() << "the program ended before it made a temporary file";
      // The waitpid above has already reaped the child, so finish must not be called: it would
      // poll for a status that never comes until the time limit.
      return {};
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(1ms);
  }
  // The child has not been reaped on any path to this line, so the pid still belongs to it even if
  // it has just exited.
  kill(child, signal_number);
  return finish(child, scratch);
}

std::optional<FullDiskRun> run_program_on_small_filesystem(
    const fs::path& program, const std::vector<std::string>& arguments, const fs::path& scratch,
    const fs::path& directory, uint64_t size_bytes) {
  // sh mounts the tmpfs over directory, runs the program and lists what stays; 125 says the
  // mount failed. Each way of making the namespace is tried until one mounts.
  const fs::path listing = scratch / ".left";
  // Takes the size as $1 and the directory as $2; after shift 2, "$@" is the program with its
  // arguments. The listing is made inside the script because the tmpfs goes away with the
  // namespace, and the status is saved first because ls would overwrite $?. scratch must lie
  // outside directory, or the listing would land in the tmpfs and be lost with it.
  const std::string script =
      "mount -t tmpfs -o size=\"$1\" tmpfs \"$2\" || exit 125\n"
      "directory=$2\n"
      "shift 2\n"
      "\"$@\"\n"
      "status=$?\n"
      "ls -A \"$directory\" > \"$LISTING\"\n"
      "exit $status\n";
  const fs::path unshare = "/usr/bin/unshare";
  if (!fs::exists(unshare)) return std::nullopt;
  // -m alone needs privilege; -Urm first makes a user namespace in which the caller is mapped to
  // root.
  for (const char* flags : {"-m", "-Urm"}) {
    std::vector<std::string> wrapped = {flags,
                                        "env",
                                        "LISTING=" + listing.string(),
                                        "sh",
                                        "-c",
                                        script,
                                        "sh",
                                        std::to_string(size_bytes),
                                        directory.string(),
                                        program.string()};
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    Outcome outcome = run_program(unshare, wrapped, scratch);
    // When unshare itself is refused the script never runs, and the absent listing tells this
    // apart from a run that took place.
    if (outcome.status == 125 || !fs::exists(listing)) continue;
    FullDiskRun run{std::move(outcome), {}};
    std::ifstream names(listing);
    for (std::string name; std::getline(names, name);) run.left.push_back(name);
    // Removed so that a later call with the same scratch does not take this listing for its own.
    fs::remove(listing);
    return run;
  }
  return std::nullopt;
}

}  // namespace test_support
