// The files and directories a run makes on its way and must not leave behind, and the
// program it waits for. If SIGINT, SIGTERM or SIGHUP ends the run, a handler kills that
// program, removes every path still registered (the latest first, so a directory goes after
// the files in it) and lets the signal end the process as it would have. Signals the tool was
// started with ignored stay ignored. For single-threaded programs.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <filesystem>

namespace temporary_paths {

// Registered before the path is made, so that no moment leaves it unregistered.
void add(const std::filesystem::path& path);
// The handler no longer removes path (it was removed, or it is kept).
void forget(const std::filesystem::path& path);

// The program the run waits for (0: none).
void set_running_child(pid_t child);

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that steps such as renaming every
// output into place run to their end; a signal that came meanwhile acts when it ends.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace temporary_paths
