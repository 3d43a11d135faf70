/*
 * Looks up a symbol by walking the tables of an ELF file held whole in memory. The identification
 * bytes are checked first, then the section headers lead to a symbol table, and that table's
 * linked string table supplies the names to compare. Numbers wider than a byte go through one
 * bounds-checked lambda that builds them from big-endian bytes, so the host's byte order plays no
 * part.
 */
#include "tests/support/elf_symbols.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {
namespace {

// The first byte ends up most significant: 12 34 gives 0x1234. At most 4 bytes fit the result.
uint32_t big_endian(const uint8_t* bytes, size_t size) {
  uint32_t value = 0;
  for (size_t index = 0; index < size; ++index) value = value << 8 | bytes[index];
  return value;
}

}  // namespace

std::optional<uint32_t> elf_symbol(const std::filesystem::path& file, std::string_view name) {
  std::ifstream in(file, std::ios::binary);
  // A file that did not open leaves this empty, and the size test below then gives nullopt.
  const std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  // Reads a field of a structure at offset in the file, by the field's place in the struct.
  auto field = [&](size_t offset, size_t field_offset, size_t size) -> std::optional<uint32_t> {
    if (offset + field_offset + size > elf.size()) return std::nullopt;
    return big_endian(elf.data() + offset + field_offset, size);
  };
  if (elf.size() < sizeof(Elf32_Ehdr) || std::memcmp(elf.data(), ELFMAG, SELFMAG) != 0 ||
      elf[EI_CLASS] != ELFCLASS32 || elf[EI_DATA] != ELFDATA2MSB) {
    return std::nullopt;
  }
  const auto sections = field(0, offsetof(Elf32_Ehdr, e_shoff), 4);
  const auto count = field(0, offsetof(Elf32_Ehdr, e_shnum), 2);
  if (!sections || !count) return std::nullopt;
  for (uint32_t index = 0; index < *count; ++index) {
    const size_t header = *sections + index * sizeof(Elf32_Shdr);
    // An empty optional compares unequal to SHT_SYMTAB, so a header beyond the file's end is
    // skipped like one of another type.
    if (field(header, offsetof(Elf32_Shdr, sh_type), 4) != SHT_SYMTAB) continue;
    const auto symbols = field(header, offsetof(Elf32_Shdr, sh_offset), 4);
    const auto symbols_size = field(header, offsetof(Elf32_Shdr, sh_size), 4);
    const auto link = field(header, offsetof(Elf32_Shdr, sh_link), 4);
    if (!symbols || !symbols_size || !link) return std::nullopt;
    // For a symbol table, sh_link is the index of the section header of its string table.
    const auto strings =
        field(*sections + *link * sizeof(Elf32_Shdr), offsetof(Elf32_Shdr, sh_offset), 4);
    if (!strings) return std::nullopt;
    for (size_t symbol = *symbols; symbol + sizeof(Elf32_Sym) <= *symbols + *symbols_size;
         symbol += sizeof(Elf32_Sym)) {
      const auto name_offset = field(symbol, offsetof(Elf32_Sym, st_name), 4);
      if (!name_offset || *strings + *name_offset >= elf.size()) continue;
      const char* text = reinterpret_cast<const char*>(elf.data() + *strings + *name_offset);
      // strnlen stops at the file's end, so a name without a terminator is not read past the
      // buffer.
      if (std::string_view(text, strnlen(text, elf.size() - *strings - *name_offset)) == name) {
        return field(symbol, offsetof(Elf32_Sym, st_value), 4);
      }
    }
  }
  return std::nullopt;
}

}  // namespace test_support
