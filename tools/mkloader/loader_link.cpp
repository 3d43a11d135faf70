/*
 * Runs the cross linker and objcopy on files in a scratch directory and reads the results back
 * into memory. A full link goes from payload bytes to an object, then to a linked ELF, then to a
 * flat binary; the addresses come from the ELF's symbols and the bytes from the flat binary. The
 * two are checked against each other before the image is returned. A link without a payload serves
 * only to measure the loader's own part.
 */
#include "tools/mkloader/loader_link.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "tools/mkloader/run_program.hpp"
#include "tools/tool-support/elf32_big_endian.hpp"
#include "tools/tool-support/input_file.hpp"
#include "tools/tool-support/output_files.hpp"
#include "tools/tool-support/temporary_paths.hpp"

namespace mkloader {
namespace {

namespace fs = std::filesystem;

// A private directory for the intermediate files, removed whatever happens: by the
// destructor, or by the signal handler of temporary_paths, which knows each file in it.
class ScratchDirectory {
 public:
  // The signal hold spans both mkdtemp and add, so that no signal is handled while the directory
  // exists but is not yet registered. mkdtemp writes the final name into pattern in place.
  ScratchDirectory() {
    const fs::path base = fs::temp_directory_path();
    std::string pattern = (base / "mkloader-XXXXXX").string();
    const temporary_paths::SignalsHeld held;
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a scratch directory in " + base.string() + ": " +
                               std::strerror(errno));
    }
    path_ = pattern;
    temporary_paths::add(path_);
  }
  ~ScratchDirectory() {
    // Files go first, because rmdir removes only an empty directory. Results are ignored: a file
    // may never have been made if an earlier step threw.
    for (const fs::path& file : files_) {
      unlink(file.c_str());
      temporary_paths::forget(file);
    }
    rmdir(path_.c_str());
    temporary_paths::forget(path_);
  }
  // A copy would delete the same directory a second time, and perhaps while the other is still
  // using it.
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  // The path of a file the run makes here.
  fs::path file(const char* name) {
    // Registered before the file exists, so a tool interrupted halfway through writing it leaves
    // nothing unknown behind.
    files_.push_back(path_ / name);
    temporary_paths::add(files_.back());
    return files_.back();
  }

 private:
  fs::path path_;
  std::vector<fs::path> files_;
};

std::vector<uint8_t> read_file(const fs::path& path) {
  std::string error;
  auto bytes = read_input_file(path, "file", {UINT32_MAX, "(a 32-bit address space)"}, &error);
  if (!bytes) throw std::runtime_error(error);
  // The move is needed because *bytes is not a plain local variable, and returning it as it stands
  // would copy the whole file.
  return std::move(*bytes);
}

void write_file(const fs::path& path, std::span<const uint8_t> bytes) {
  // O_EXCL makes the call fail if the path already exists, so nothing is overwritten or followed.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const bool written = fd >= 0 && write_all(fd, bytes);
  // Saved before close, which may set errno itself. The message uses this value when open or the
  // write failed, and the one from close when only close failed.
  const int error = errno;
  if ((fd >= 0 && close(fd) != 0) || !written) {
    throw std::runtime_error("cannot write " + path.string() + ": " +
                             std::strerror(written ? errno : error));
  }
}

// The values of the named symbols of the linked loader.
std::map<std::string, uint32_t> read_symbols(std::span<const uint8_t> elf) {
  std::string error;
  const auto reader = elf32::Reader::open(elf, &error);
  const auto symbols = reader ? reader->symbols(&error) : std::nullopt;
  if (!symbols) throw std::runtime_error("the linked loader: " + error);
  std::map<std::string, uint32_t> values;
  for (const elf32::Symbol& symbol : *symbols) {
    // Unnamed entries, such as the null symbol, are skipped. If a name occurs twice, the later
    // entry wins.
    if (!symbol.name.empty()) values[symbol.name] = symbol.entry.st_value;
  }
  return values;
}

}  // namespace

LoaderToolchain LoaderToolchain::from_build() {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    throw std::runtime_error("cannot find this program's own path in /proc/self/exe: " +
                             error.message());
  }
  // Drops the file name and the directory holding it: /opt/x/bin/mkloader leads to /opt/x.
  // MKLOADER_CODE_DIR must be relative, as an absolute path on the right of / would replace the
  // left side.
  const fs::path code = program.parent_path().parent_path() / MKLOADER_CODE_DIR;
  return {MKLOADER_LINKER, MKLOADER_OBJCOPY, code / "loader.ld", code / "loader-code.o"};
}

namespace {

void check_loader_code(const LoaderToolchain& toolchain) {
  for (const fs::path& needed : {toolchain.linker_script, toolchain.loader_code}) {
    if (!fs::exists(needed)) {
      throw std::runtime_error("the loader's code " + needed.string() +
                               " is missing (it belongs in " MKLOADER_CODE_DIR
                               " beside the program's bin directory)");
    }
  }
}

// Links the loader's code, and the payload object when there is one, into linked.
void link_elf(const LoaderToolchain& toolchain, const fs::path& linked,
              const std::optional<fs::path>& payload_object) {
  // --no-undefined turns an unresolved reference into a link error, and -EB selects big-endian
  // output.
  std::vector<std::string> command = {toolchain.linker.string(), "-EB", "--no-undefined",
                                      "-T", toolchain.linker_script.string(), "-o",
                                      linked.string(), toolchain.loader_code.string()};
  if (payload_object) command.push_back(payload_object->string());
  run_program(command);
}

uint32_t symbol(const std::map<std::string, uint32_t>& symbols, const char* name) {
  const auto found = symbols.find(name);
  if (found == symbols.end()) {
    throw std::runtime_error(std::string("the linked loader has no symbol ") + name);
  }
  return found->second;
}

}  // namespace

uint32_t loader_part_size(const LoaderToolchain& toolchain) {
  check_loader_code(toolchain);
  ScratchDirectory scratch;
  const fs::path linked = scratch.file("loader.elf");
  link_elf(toolchain, linked, std::nullopt);
  // The distance from the link address to PAYLOAD_START is the size of what precedes the payload.
  // The scratch files are removed only after this value has been computed.
  return symbol(read_symbols(read_file(linked)), "PAYLOAD_START") - LOADER_LINK_ADDRESS;
}

LinkedImage link_loader(std::span<const uint8_t> payload, const LoaderToolchain& toolchain) {
  check_loader_code(toolchain);
  ScratchDirectory scratch;
  const fs::path payload_bin = scratch.file("payload.bin");
  const fs::path payload_object = scratch.file("payload.o");
  const fs::path linked = scratch.file("loader.elf");
  const fs::path raw = scratch.file("loader.bin");

  write_file(payload_bin, payload);
  // The payload as an object with one section, placed by the linker script behind the strings.
  run_program({toolchain.objcopy.string(), "-I", "binary", "-O", "elf32-tradbigmips", "-B",
               "mips", "--rename-section", ".data=.payload,alloc,load,readonly,data,contents",
               payload_bin.string(), payload_object.string()});
  link_elf(toolchain, linked, payload_object);
  // Flattens the ELF into plain memory contents, without headers or symbols, which is why the
  // symbols are read from linked and not from raw.
  run_program({toolchain.objcopy.string(), "-O", "binary", linked.string(), raw.string()});

  LinkedImage image;
  image.raw_image = read_file(raw);
  const std::map<std::string, uint32_t> symbols = read_symbols(read_file(linked));
  image.strings_start = symbol(symbols, "STRINGS_START");
  image.payload_start = symbol(symbols, "PAYLOAD_START");
  image.image_end = symbol(symbols, "IMAGE_END");
  image.state_area = symbol(symbols, "STATE_AREA");
  image.stack_top = symbol(symbols, "STACK_TOP");
  image.probability_workspace = symbol(symbols, "PROBABILITY_WORKSPACE");

  // startup must be the first byte, and the flat file must span exactly up to IMAGE_END. The last
  // test rejects padding or extra data behind the payload: 1000 payload bytes need IMAGE_END -
  // PAYLOAD_START to be 1000. The 64-bit subtraction keeps an IMAGE_END below the link address
  // from wrapping to a plausible 32-bit size.
  if (symbol(symbols, "startup") != LOADER_LINK_ADDRESS ||
      image.raw_image.size() != image.image_end - uint64_t{LOADER_LINK_ADDRESS} ||
      image.image_end - image.payload_start != payload.size()) {
    throw std::runtime_error("the linked loader does not have the raw image's layout");
  }
  return image;
}

}  // namespace mkloader
