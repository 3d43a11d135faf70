/*
 * Reads a whole regular file into memory through one descriptor, so the type and size checks apply
 * to the very file that is then read. The stated size only rejects early and sizes the first
 * buffer; the count of bytes read decides the rest. Every refusal goes through one lambda that
 * fills *error and yields nullopt.
 */
#include "tools/tool-support/input_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/tool-support/text_format.hpp"

namespace {

const char* file_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Closes the descriptor on every return path of the reader. Copying is deleted because two owners
// would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::vector<uint8_t>> read_input_file(const std::filesystem::path& path,
                                                    const char* what, const InputLimit& limit,
                                                    std::string* error) {
  const std::string name = path.string();
  auto refuse = [&](std::string why) -> std::optional<std::vector<uint8_t>> {
    *error = name + ": " + why;
    return std::nullopt;
  };
  auto too_large = [&](uint64_t size) {
    return refuse(format_text("the %s has %llu bytes; at most %llu fit %s", what,
                              static_cast<unsigned long long>(size),
                              static_cast<unsigned long long>(limit.bytes),
                              limit.reason.c_str()));
  };

  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const Descriptor file(open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    return refuse(format_text("cannot open the %s: %s", what, std::strerror(errno)));
  }
  struct stat status {};
  if (fstat(file.get(), &status) != 0) {
    return refuse(format_text("cannot read the %s: %s", what, std::strerror(errno)));
  }
  if (!S_ISREG(status.st_mode)) {
    return refuse(format_text("the %s is %s, not a regular file", what, file_kind(status.st_mode)));
  }
  const uint64_t stated_size = static_cast<uint64_t>(status.st_size);
  if (stated_size > limit.bytes) return too_large(stated_size);

  // Read to the end rather than to the stated size: files such as those in /proc state 0
  // and hold more, and a file may grow while it is read. One byte past the limit is enough
  // to refuse.
  std::vector<uint8_t> bytes(static_cast<std::size_t>(stated_size) + 1);
  std::size_t used = 0;
  for (;;) {
    // A full buffer must grow before the next read, since a read into no space returns 0 and would
    // pass for the end of the file. The spare byte in the first buffer lets a file of 100 stated
    // bytes reach its end without growing.
    if (used == bytes.size()) {
      if (used > limit.bytes) return too_large(used);
      // With a limit of 10000 and a stated size of 0, the buffer goes from 1 to 4098 to 10001
      // bytes.
      bytes.resize(std::min<uint64_t>(limit.bytes + 1, used * 2 + 4096));
    }
    const ssize_t got = read(file.get(), bytes.data() + used, bytes.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return refuse(format_text("cannot read the %s: %s", what, std::strerror(errno)));
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > limit.bytes) return too_large(used);
  // Judged by the bytes read, so a file that states 0 but has content is accepted.
  if (used == 0) return refuse(format_text("the %s is empty", what));
  bytes.resize(used);
  return bytes;
}
