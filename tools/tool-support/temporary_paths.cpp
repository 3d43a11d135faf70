/*
 * Keeps the list of paths and the child's process number that the signal handler works from. Both
 * change only under SignalsHeld, and the first add() installs the handlers.
 */
#include "tools/tool-support/temporary_paths.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

namespace temporary_paths {
namespace {

constexpr int handled_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Changed only while the signals are held, so the handler never sees a half-made change. It
// reads the strings only; it allocates nothing.
std::vector<std::string>& registered() {
  // Allocated and never deleted, so the handler can still read the list while static objects are
  // destroyed at exit.
  static std::vector<std::string>* paths = new std::vector<std::string>;
  return *paths;
}
volatile pid_t running_child = 0;
bool handlers_installed = false;

void remove_everything(int signal_number) {
  // The child is killed and waited for first, so it cannot make files while the paths are being
  // removed.
  if (running_child > 0) {
    kill(running_child, SIGKILL);
    int status;
    waitpid(running_child, &status, 0);
  }
  const std::vector<std::string>& paths = registered();
  for (std::size_t index = paths.size(); index-- > 0;) {
    const char* path = paths[index].c_str();
    if (unlink(path) != 0 && (errno == EISDIR || errno == EPERM)) rmdir(path);
  }
  // The signal is blocked while its handler runs, so the raised one acts on return, with the
  // default action.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void install_handlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  for (const int signal_number : handled_signals) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = remove_everything;
    sigemptyset(&action.sa_mask);
    // Keeps a SIGTERM from interrupting the cleanup that a SIGINT began.
    for (const int other : handled_signals) sigaddset(&action.sa_mask, other);
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

SignalsHeld::SignalsHeld() {
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : handled_signals) sigaddset(&held, signal_number);
  sigprocmask(SIG_BLOCK, &held, &previous_);
}

// Restores the mask as it was, so that a hold inside another keeps the outer one in force.
SignalsHeld::~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

void add(const std::filesystem::path& path) {
  const SignalsHeld held;
  install_handlers();
  registered().push_back(path.string());
}

void forget(const std::filesystem::path& path) {
  const SignalsHeld held;
  std::vector<std::string>& paths = registered();
  const auto found = std::find(paths.rbegin(), paths.rend(), path.string());
  // base() of a reverse iterator points one past its element, hence the step. With a, b, a
  // registered, forgetting a drops only the last; an unknown path changes nothing.
  if (found != paths.rend()) paths.erase(std::next(found).base());
}

void set_running_child(pid_t child) {
  // Pass 0 once the child has been waited for, or the handler could kill a later process with the
  // same number.
  const SignalsHeld held;
  running_child = child;
}

}  // namespace temporary_paths
