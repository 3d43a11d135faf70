/*
 * Converts ELF32 structures between big-endian file bytes and host order, and reads headers,
 * tables and symbols from a file held in memory. Decoding copies a structure out and swaps its
 * fields; encoding swaps a copy and writes it. The reader checks the identification first, then
 * decodes the file header and the program header table; section headers and symbols are read only
 * on request. Offsets and sizes taken from the file are checked against its length before they are
 * followed.
 */
#include "tools/tool-support/elf32_big_endian.hpp"

#include <cstring>

#include "tools/tool-support/big_endian.hpp"
#include "tools/tool-support/text_format.hpp"

namespace elf32 {
namespace {

// <elf.h>'s structures are laid out as the file is, so a structure is its bytes with each
// multi-byte field in the other order.
static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf32_Phdr) == 32 &&
              sizeof(Elf32_Shdr) == 40 && sizeof(Elf32_Sym) == 16);

// Reads a field's bytes as big-endian: from file order to host order, and, applied to a host
// value, from host order to file order.
template <typename Field>
void swap_order(Field& field) {
  // Single-byte fields need no swap, and other widths would need a load function of their own.
  static_assert(sizeof(Field) == 2 || sizeof(Field) == 4);
  uint8_t bytes[sizeof(Field)];
  std::memcpy(bytes, &field, sizeof bytes);
  if constexpr (sizeof(Field) == 2) {
    // On a little-endian host the file bytes 12 34 arrive as 0x3412 and become 0x1234; a second
    // call turns them back. On a big-endian host nothing changes.
    field = big_endian::load16(bytes, 0);
  } else {
    field = big_endian::load32(bytes, 0);
  }
}

// e_ident is left out because it consists of single bytes. A multi-byte field missing from one of
// these lists would stay in the wrong order in both decode and encode.
void swap_fields(Elf32_Ehdr& h) {
  swap_order(h.e_type);
  swap_order(h.e_machine);
  swap_order(h.e_version);
  swap_order(h.e_entry);
  swap_order(h.e_phoff);
  swap_order(h.e_shoff);
  swap_order(h.e_flags);
  swap_order(h.e_ehsize);
  swap_order(h.e_phentsize);
  swap_order(h.e_phnum);
  swap_order(h.e_shentsize);
  swap_order(h.e_shnum);
  swap_order(h.e_shstrndx);
}

void swap_fields(Elf32_Phdr& p) {
  // Addresses and offsets are the same 32-bit type as Elf32_Word in <elf.h>, so one list of
  // pointers can hold them all.
  for (Elf32_Word* field : {&p.p_type, &p.p_offset, &p.p_vaddr, &p.p_paddr, &p.p_filesz,
                            &p.p_memsz, &p.p_flags, &p.p_align}) {
    swap_order(*field);
  }
}

void swap_fields(Elf32_Shdr& s) {
  for (Elf32_Word* field : {&s.sh_name, &s.sh_type, &s.sh_flags, &s.sh_addr, &s.sh_offset,
                            &s.sh_size, &s.sh_link, &s.sh_info, &s.sh_addralign,
                            &s.sh_entsize}) {
    swap_order(*field);
  }
}

// st_info and st_other are single bytes and stay as they are.
void swap_fields(Elf32_Sym& s) {
  swap_order(s.st_name);
  swap_order(s.st_value);
  swap_order(s.st_size);
  swap_order(s.st_shndx);
}

// Subtracts instead of adding offset and width, which could wrap. With 100 bytes, a 16-byte
// structure at 90 is refused, since only 10 are left.
void check_room(std::size_t size, std::size_t offset, std::size_t width) {
  if (offset > size || size - offset < width) {
    throw std::out_of_range("ELF structure past the end of the file");
  }
}

// nullopt_t converts to any optional, so functions with different result types can all return this
// call. A null error just drops the message.
std::nullopt_t refuse(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return std::nullopt;
}

// A table of count entries of entry_size bytes at offset: present in the file, and of the
// structure's size when it has entries at all.
template <typename T>
std::optional<std::vector<T>> read_table(std::span<const uint8_t> file, const char* what,
                                         uint32_t offset, uint16_t entry_size, uint16_t count,
                                         std::string* error) {
  // Without entries, the offset and entry size aren't looked at, so a file that leaves them zero
  // for an absent table is accepted.
  if (count == 0) return std::vector<T>{};
  if (entry_size != sizeof(T)) {
    return refuse(error, format_text("%s entry size %u (expected %zu)", what, entry_size,
                                     sizeof(T)));
  }
  // Computed in 64 bits: one 32-byte entry at 0xfffffff0 ends at 0x100000010, where 32 bits would
  // wrap to 0x10 and pass.
  const uint64_t end = uint64_t{offset} + uint64_t{count} * entry_size;
  if (end > file.size()) {
    return refuse(error, format_text("truncated: %ss end at offset %llu, file is %zu bytes",
                                     what, static_cast<unsigned long long>(end), file.size()));
  }
  std::vector<T> table;
  for (uint32_t index = 0; index < count; ++index) {
    table.push_back(decode<T>(file, offset + index * entry_size));
  }
  return table;
}

}  // namespace

template <typename T>
T decode(std::span<const uint8_t> file, std::size_t offset) {
  check_room(file.size(), offset, sizeof(T));
  T value;
  // Copying the bytes makes any offset usable, aligned for T or not.
  std::memcpy(&value, file.data() + offset, sizeof value);
  swap_fields(value);
  return value;
}

template <typename T>
void encode(const T& value, std::span<uint8_t> file, std::size_t offset) {
  check_room(file.size(), offset, sizeof(T));
  // Swaps a copy, so the caller's structure stays in host order.
  T ordered = value;
  swap_fields(ordered);
  std::memcpy(file.data() + offset, &ordered, sizeof ordered);
}

// The template bodies are visible only here, so other source files link against these
// instantiations. Another structure needs a swap_fields overload as well as its two lines here.
template Elf32_Ehdr decode<Elf32_Ehdr>(std::span<const uint8_t>, std::size_t);
template Elf32_Phdr decode<Elf32_Phdr>(std::span<const uint8_t>, std::size_t);
template Elf32_Shdr decode<Elf32_Shdr>(std::span<const uint8_t>, std::size_t);
template Elf32_Sym decode<Elf32_Sym>(std::span<const uint8_t>, std::size_t);
template void encode<Elf32_Ehdr>(const Elf32_Ehdr&, std::span<uint8_t>, std::size_t);
template void encode<Elf32_Phdr>(const Elf32_Phdr&, std::span<uint8_t>, std::size_t);
template void encode<Elf32_Shdr>(const Elf32_Shdr&, std::span<uint8_t>, std::size_t);
template void encode<Elf32_Sym>(const Elf32_Sym&, std::span<uint8_t>, std::size_t);

// The result is in host order and goes through encode to reach a file. Value initialization zeroes
// the rest of e_ident as well as the offsets and counts, which the caller sets for the tables it
// adds.
Elf32_Ehdr file_header(uint16_t type, uint16_t machine) {
  Elf32_Ehdr header{};
  const unsigned char identification[] = {ELFMAG0,    ELFMAG1,     ELFMAG2,    ELFMAG3,
                                          ELFCLASS32, ELFDATA2MSB, EV_CURRENT, ELFOSABI_SYSV};
  std::memcpy(header.e_ident, identification, sizeof identification);
  header.e_type = type;
  header.e_machine = machine;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf32_Ehdr);
  header.e_phentsize = sizeof(Elf32_Phdr);
  header.e_shentsize = sizeof(Elf32_Shdr);
  return header;
}

// The order of the checks matters: the magic comes first, so a short file of another kind is
// called "not an ELF file" rather than truncated; the length comes before the identification bytes
// are read, and the byte order before any field is decoded.
std::optional<Reader> Reader::open(std::span<const uint8_t> file, std::string* error) {
  if (file.size() < SELFMAG || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) {
    return refuse(error, "not an ELF file (no 7f 45 4c 46 at its start)");
  }
  if (file.size() < sizeof(Elf32_Ehdr)) {
    return refuse(error, format_text("truncated: %zu bytes, shorter than the %zu-byte ELF header",
                                     file.size(), sizeof(Elf32_Ehdr)));
  }
  if (file[EI_CLASS] != ELFCLASS32) {
    return refuse(error, format_text("not a 32-bit ELF file (class %u, expected %u)",
                                     file[EI_CLASS], ELFCLASS32));
  }
  if (file[EI_DATA] != ELFDATA2MSB) {
    return refuse(error, format_text("not big-endian (data encoding %u, expected %u)",
                                     file[EI_DATA], ELFDATA2MSB));
  }
  if (file[EI_VERSION] != EV_CURRENT) {
    return refuse(error, format_text("unknown ELF version %u (expected %u)", file[EI_VERSION],
                                     EV_CURRENT));
  }
  Reader reader(file, decode<Elf32_Ehdr>(file, 0));
  const Elf32_Ehdr& header = reader.header_;
  auto table = read_table<Elf32_Phdr>(file, "program header", header.e_phoff,
                                      header.e_phentsize, header.e_phnum, error);
  // The section header table isn't checked here, so a file with a damaged one still opens and
  // fails only in section_headers or symbols.
  if (!table) return std::nullopt;
  reader.program_headers_ = std::move(*table);
  return reader;
}

std::optional<std::span<const uint8_t>> Reader::contents(uint64_t offset, uint64_t size) const {
  // Written without offset + size, which could wrap for large values. An empty range exactly at
  // the file's end is accepted.
  if (offset > file_.size() || size > file_.size() - offset) return std::nullopt;
  return file_.subspan(offset, size);
}

std::optional<std::vector<Elf32_Shdr>> Reader::section_headers(std::string* error) const {
  return read_table<Elf32_Shdr>(file_, "section header", header_.e_shoff, header_.e_shentsize,
                                header_.e_shnum, error);
}

std::optional<std::vector<Symbol>> Reader::symbols(std::string* error) const {
  const auto sections = section_headers(error);
  if (!sections) return std::nullopt;
  std::vector<Symbol> symbols;
  for (std::size_t index = 0; index < sections->size(); ++index) {
    const Elf32_Shdr& table = (*sections)[index];
    // Other symbol tables, such as the dynamic one (SHT_DYNSYM), are skipped.
    if (table.sh_type != SHT_SYMTAB) continue;
    // sh_link comes from the file and is used as an index just below, so it has to be checked
    // first.
    if (table.sh_link >= sections->size()) {
      return refuse(error, format_text("symbol table %zu links to section %u of %zu", index,
                                       table.sh_link, sections->size()));
    }
    const Elf32_Shdr& strings_header = (*sections)[table.sh_link];
    const auto entries = contents(table.sh_offset, table.sh_size);
    const auto strings = contents(strings_header.sh_offset, strings_header.sh_size);
    if (!entries || !strings) {
      return refuse(error, format_text("truncated: symbol table %zu or its strings end past "
                                       "the file's %zu bytes",
                                       index, file_.size()));
    }
    // Steps by the structure's size, not by sh_entsize, and ignores a partial entry at the end: a
    // 40-byte table gives the entries at 0 and 16.
    for (std::size_t offset = 0; offset + sizeof(Elf32_Sym) <= entries->size();
         offset += sizeof(Elf32_Sym)) {
      const Elf32_Sym entry = decode<Elf32_Sym>(*entries, offset);
      // An offset equal to the size is refused too, so at least one byte can be read at name.
      if (entry.st_name >= strings->size()) {
        return refuse(error, format_text("symbol name offset %u past the %zu-byte string table",
                                         entry.st_name, strings->size()));
      }
      const auto* name = reinterpret_cast<const char*>(strings->data() + entry.st_name);
      // strnlen stops at the end of the string table, so a name without a terminating zero ends
      // there. The string is a copy and doesn't depend on the file's bytes.
      symbols.push_back({std::string(name, strnlen(name, strings->size() - entry.st_name)),
                         entry});
    }
  }
  return symbols;
}

}  // namespace elf32
