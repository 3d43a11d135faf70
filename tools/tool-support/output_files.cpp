/*
 * Collects outputs in temporaries and moves them onto their targets in one final step. add() makes
 * a temporary and registers it for removal by signal, write() appends to it by number, and
 * commit() closes them all before the first rename, so an error reported at close comes before any
 * target is touched. The destructor and a failed commit() share discard(), and the numbers from
 * add() hold until the list is cleared.
 */
#include "tools/tool-support/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/tool-support/temporary_paths.hpp"

namespace fs = std::filesystem;

namespace {

std::string cannot_write(const fs::path& target, int error_number) {
  return "cannot write " + target.string() + ": " + std::strerror(error_number);
}

// The mode a plain open(..., 0666) would give; mkstemp makes its files private.
mode_t new_file_mode() {
  // umask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool write_all(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    // A write may take only part: 4 of 10 bytes written leaves 6 for the next turn.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

OutputFiles::~OutputFiles() { discard(); }

std::optional<std::size_t> OutputFiles::add(const fs::path& target, std::string* error) {
  struct stat status {};
  if (stat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
    *error = cannot_write(target, EISDIR);
    return std::nullopt;
  }
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string pattern = (directory / ("." + target.filename().string() + ".XXXXXX")).string();
  Output output{target, {}, -1};
  {
    // The name is known only once mkstemp has made the file; hold the signals in between.
    const temporary_paths::SignalsHeld held;
    output.fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (output.fd < 0) {
      *error = cannot_write(target, errno);
      return std::nullopt;
    }
    // mkostemp has replaced the X's in place, so pattern now holds the real name.
    output.temporary = pattern;
    temporary_paths::add(output.temporary);
  }
  // Stored before fchmod, so that if that fails discard() still closes and removes the temporary.
  outputs_.push_back(output);
  if (fchmod(output.fd, new_file_mode()) != 0) {
    *error = cannot_write(target, errno);
    return std::nullopt;
  }
  return outputs_.size() - 1;
}

bool OutputFiles::write(std::size_t index, std::span<const uint8_t> bytes, std::string* error) {
  const Output& output = outputs_.at(index);
  if (write_all(output.fd, bytes)) return true;
  *error = cannot_write(output.target, errno);
  return false;
}

bool OutputFiles::commit(std::string* error) {
  for (Output& output : outputs_) {
    const int fd = output.fd;
    // Cleared before the close, so that discard() does not close the same number again after a
    // failure.
    output.fd = -1;
    if (close(fd) != 0) {
      *error = cannot_write(output.target, errno);
      discard();
      return false;
    }
  }
  const temporary_paths::SignalsHeld held;
  for (std::size_t index = 0; index < outputs_.size(); ++index) {
    if (rename(outputs_[index].temporary.c_str(), outputs_[index].target.c_str()) != 0) {
      *error = cannot_write(outputs_[index].target, errno);
      for (std::size_t done = 0; done < index; ++done) {
        unlink(outputs_[done].target.c_str());
      }
      // These temporaries are already renamed and forgotten. If the second of three renames fails,
      // the first target is unlinked above, its entry goes here, and discard() removes the other
      // two temporaries.
      outputs_.erase(outputs_.begin(), outputs_.begin() + static_cast<std::ptrdiff_t>(index));
      discard();
      return false;
    }
    temporary_paths::forget(outputs_[index].temporary);
  }
  outputs_.clear();
  return true;
}

void OutputFiles::discard() {
  for (const Output& output : outputs_) {
    if (output.fd >= 0) close(output.fd);
    // Unlinked before it is forgotten, so a signal in between still finds the path registered.
    unlink(output.temporary.c_str());
    temporary_paths::forget(output.temporary);
  }
  outputs_.clear();
}
