#include "tools/mkloader/loader_link.hpp"

#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>

#include "boot/memory_map.hpp"
#include "tools/mkloader/big_endian.hpp"
#include "tools/mkloader/run_program.hpp"

namespace mkloader {
namespace {

namespace fs = std::filesystem;

// A private directory for the intermediate files, removed whatever happens.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "mkloader-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot create a scratch directory in " +
                               fs::temp_directory_path().string());
    }
    path_ = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path.string());
  }
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

// The values of the global symbols of a linked ELF32 big-endian file.
std::map<std::string, uint32_t> read_symbols(std::span<const uint8_t> elf) {
  auto need = [&](std::size_t end) {
    if (end > elf.size()) {
      throw std::runtime_error("the linked loader is truncated");
    }
  };
  need(52);
  const uint32_t section_headers = get32(elf, 32);
  const uint16_t section_count = get16(elf, 48);
  need(section_headers + std::size_t{section_count} * 40);
  std::map<std::string, uint32_t> symbols;
  for (uint16_t i = 0; i < section_count; ++i) {
    const std::size_t header = section_headers + std::size_t{i} * 40;
    if (get32(elf, header + 4) != 2) {  // SHT_SYMTAB
      continue;
    }
    const uint32_t offset = get32(elf, header + 16), size = get32(elf, header + 20);
    const uint32_t link = get32(elf, header + 24);
    const std::size_t strtab_header = section_headers + std::size_t{link} * 40;
    need(strtab_header + 40);
    const uint32_t strtab = get32(elf, strtab_header + 16);
    const uint32_t strtab_size = get32(elf, strtab_header + 20);
    need(std::size_t{offset} + size);
    need(std::size_t{strtab} + strtab_size);
    for (uint32_t symbol = offset; symbol + 16 <= offset + size; symbol += 16) {
      const uint32_t name = get32(elf, symbol);
      if (name >= strtab_size) {
        continue;
      }
      const char* text = reinterpret_cast<const char*>(elf.data() + strtab + name);
      symbols[std::string(text, strnlen(text, strtab_size - name))] = get32(elf, symbol + 4);
    }
  }
  return symbols;
}

}  // namespace

LoaderToolchain LoaderToolchain::from_build() {
  return {MKLOADER_LINKER, MKLOADER_OBJCOPY, MKLOADER_LINKER_SCRIPT, MKLOADER_LOADER_CODE};
}

LinkedImage link_loader(std::span<const uint8_t> payload, const LoaderToolchain& toolchain) {
  for (const fs::path& needed : {toolchain.linker_script, toolchain.loader_code}) {
    if (!fs::exists(needed)) {
      throw std::runtime_error(needed.string() + " is missing: build the project first");
    }
  }
  ScratchDirectory scratch;
  const fs::path payload_bin = scratch.path() / "payload.bin";
  const fs::path payload_object = scratch.path() / "payload.o";
  const fs::path linked = scratch.path() / "loader.elf";
  const fs::path raw = scratch.path() / "loader.bin";

  write_file(payload_bin, payload);
  // The payload as an object with one section, placed by the linker script behind the strings.
  run_program({toolchain.objcopy.string(), "-I", "binary", "-O", "elf32-tradbigmips", "-B",
               "mips", "--rename-section", ".data=.payload,alloc,load,readonly,data,contents",
               payload_bin.string(), payload_object.string()});
  run_program({toolchain.linker.string(), "-EB", "--no-undefined", "-T",
               toolchain.linker_script.string(), "-o", linked.string(),
               toolchain.loader_code.string(), payload_object.string()});
  run_program({toolchain.objcopy.string(), "-O", "binary", linked.string(), raw.string()});

  LinkedImage image;
  image.raw_image = read_file(raw);
  const std::map<std::string, uint32_t> symbols = read_symbols(read_file(linked));
  auto symbol = [&](const char* name) {
    const auto found = symbols.find(name);
    if (found == symbols.end()) {
      throw std::runtime_error(std::string("the linked loader has no symbol ") + name);
    }
    return found->second;
  };
  image.strings_start = symbol("STRINGS_START");
  image.payload_start = symbol("PAYLOAD_START");
  image.image_end = symbol("IMAGE_END");
  image.state_area = symbol("STATE_AREA");
  image.stack_top = symbol("STACK_TOP");
  image.probability_workspace = symbol("PROBABILITY_WORKSPACE");

  if (symbol("startup") != LOADER_LINK_ADDRESS ||
      image.raw_image.size() != image.image_end - uint64_t{LOADER_LINK_ADDRESS} ||
      image.image_end - image.payload_start != payload.size()) {
    throw std::runtime_error("the linked loader does not have the raw image's layout");
  }
  return image;
}

}  // namespace mkloader
