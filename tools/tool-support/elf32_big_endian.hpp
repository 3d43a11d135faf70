// ELF32 big-endian files, the kind the board runs, through the system's <elf.h>: headers and
// symbols are the C library's structures, in host byte order once decoded. mkloader writes
// its boot image with them, reads the symbols of the loader it links, and the board's
// firmware reads the images it loads.
#pragma once

#include <elf.h>
#include <stdint.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace elf32 {

// One structure from or into the file's bytes at offset, converted field by field; throws
// std::out_of_range when the bytes end first. T is Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr or
// Elf32_Sym.
template <typename T>
T decode(std::span<const uint8_t> file, std::size_t offset);
template <typename T>
void encode(const T& value, std::span<uint8_t> file, std::size_t offset);

// A file header for a big-endian ELF32 file of type and machine: the identification (magic,
// class, data, version, System V ABI), the version and the sizes of the header and of the
// table entries filled in; entry, tables and flags zero.
Elf32_Ehdr file_header(uint16_t type, uint16_t machine);

struct Symbol {
  std::string name;
  Elf32_Sym entry;
};

// A file's bytes seen as ELF32 big-endian; the bytes must outlive the reader.
class Reader {
 public:
  // Checks what every reader of such a file needs: the ELF magic, a file at least as long as
  // its header, class 32-bit, big-endian data, version 1, and a program header table whose
  // entries are Elf32_Phdr-sized and lie in the file. Refusals name the value that is wrong,
  // in one line in *error.
  static std::optional<Reader> open(std::span<const uint8_t> file, std::string* error);

  const Elf32_Ehdr& header() const { return header_; }
  const std::vector<Elf32_Phdr>& program_headers() const { return program_headers_; }
  std::size_t file_size() const { return file_.size(); }

  // The file's bytes [offset, offset + size); nullopt when they reach past its end.
  std::optional<std::span<const uint8_t>> contents(uint64_t offset, uint64_t size) const;

  // The section header table, checked like the program header table.
  std::optional<std::vector<Elf32_Shdr>> section_headers(std::string* error) const;

  // Every entry of every SHT_SYMTAB section, in order, named from the string table its
  // sh_link names.
  std::optional<std::vector<Symbol>> symbols(std::string* error) const;

 private:
  Reader(std::span<const uint8_t> file, const Elf32_Ehdr& header)
      : file_(file), header_(header) {}

  std::span<const uint8_t> file_;
  Elf32_Ehdr header_;
  std::vector<Elf32_Phdr> program_headers_;
};

}  // namespace elf32
