#include "tools/mkloader/run_program.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tools/tool-support/temporary_paths.hpp"

extern char** environ;

namespace mkloader {

void run_program(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  // The program starts with the signal mask mkloader has outside the hold below.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t child = 0;
  int spawned;
  {
    // A signal that ends mkloader ends the program too, before the files it writes are removed.
    const temporary_paths::SignalsHeld held;
    spawned = posix_spawn(&child, argv[0], nullptr, &attributes, argv.data(), environ);
    if (spawned == 0) temporary_paths::set_running_child(child);
  }
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    throw std::runtime_error("cannot run " + arguments[0] + ": " + std::strerror(spawned));
  }
  int status = 0;
  int waited;
  while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  const int wait_error = errno;
  temporary_paths::set_running_child(0);
  if (waited < 0) {
    throw std::runtime_error("lost " + arguments[0] + ": " + std::strerror(wait_error));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(arguments[0] + " failed");
  }
}

}  // namespace mkloader
