#include "tools/board-emu/profile.hpp"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace board {
namespace {

// ELF fields of a big-endian file, read on a host of either byte order.
uint16_t big16(uint16_t value) {
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) return __builtin_bswap16(value);
  return value;
}
uint32_t big32(uint32_t value) {
  if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) return __builtin_bswap32(value);
  return value;
}

template <typename T>
bool read_at(std::span<const uint8_t> file, uint64_t offset, T* out) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(out, file.data() + offset, sizeof(T));
  return true;
}

std::string demangled(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) return name;
  std::string text(readable);
  std::free(readable);
  return text;
}

std::string printf_text(const char* format, auto... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

double share(uint64_t part, uint64_t whole) { return whole ? 100.0 * part / whole : 0.0; }

}  // namespace

BlockProfile::BlockProfile() : pages_(segment_span >> page_shift, nullptr) {}

BlockProfile::~BlockProfile() = default;

BlockProfile::Page* BlockProfile::add_page(uint32_t index) {
  owned_.push_back(std::make_unique<Page>());
  pages_[index] = owned_.back().get();
  return pages_[index];
}

void BlockProfile::add_elsewhere(uint32_t address, uint32_t instructions) {
  Block& block = elsewhere_[address];
  block.address = address;
  block.entries += 1;
  block.instructions += instructions;
}

std::vector<BlockProfile::Block> BlockProfile::blocks() const {
  std::vector<Block> all;
  for (const auto& [address, block] : elsewhere_) {
    if (address < segment_base) all.push_back(block);
  }
  for (uint32_t index = 0; index < pages_.size(); ++index) {
    const Page* page = pages_[index];
    if (page == nullptr) continue;
    for (uint32_t slot = 0; slot < slots_per_page; ++slot) {
      if (page->entries[slot] == 0) continue;
      all.push_back({segment_base + (index << page_shift) + slot * 4, page->entries[slot],
                     page->instructions[slot]});
    }
  }
  for (const auto& [address, block] : elsewhere_) {
    if (address >= segment_base) all.push_back(block);
  }
  return all;
}

bool SymbolTable::add_elf(std::span<const uint8_t> file, std::string* error) {
  auto refuse = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  Elf32_Ehdr header;
  if (!read_at(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
    return refuse("not an ELF file");
  }
  if (header.e_ident[EI_CLASS] != ELFCLASS32 || header.e_ident[EI_DATA] != ELFDATA2MSB) {
    return refuse("not a 32-bit big-endian ELF file");
  }
  const uint32_t section_table = big32(header.e_shoff);
  const uint16_t section_count = big16(header.e_shnum);
  if (big16(header.e_shentsize) != sizeof(Elf32_Shdr)) {
    return refuse(printf_text("section headers of %u bytes, not %zu", big16(header.e_shentsize),
                              sizeof(Elf32_Shdr)));
  }
  auto section = [&](uint32_t index, Elf32_Shdr* out) {
    return index < section_count &&
           read_at(file, uint64_t{section_table} + uint64_t{index} * sizeof(Elf32_Shdr), out);
  };

  std::vector<Symbol> found;
  for (uint32_t index = 0; index < section_count; ++index) {
    Elf32_Shdr table;
    if (!section(index, &table)) return refuse("the section header table lies outside the file");
    if (big32(table.sh_type) != SHT_SYMTAB) continue;
    Elf32_Shdr strings;
    if (!section(big32(table.sh_link), &strings)) {
      return refuse("the symbol table names no string table");
    }
    const uint64_t names = big32(strings.sh_offset);
    const uint64_t names_size = big32(strings.sh_size);
    if (names > file.size() || file.size() - names < names_size) {
      return refuse("the string table lies outside the file");
    }
    const uint32_t count = big32(table.sh_size) / sizeof(Elf32_Sym);
    for (uint32_t entry = 0; entry < count; ++entry) {
      Elf32_Sym symbol;
      if (!read_at(file, uint64_t{big32(table.sh_offset)} + uint64_t{entry} * sizeof(Elf32_Sym),
                   &symbol)) {
        return refuse("the symbol table lies outside the file");
      }
      const unsigned type = ELF32_ST_TYPE(symbol.st_info);
      const uint16_t in_section = big16(symbol.st_shndx);
      if ((type != STT_FUNC && type != STT_NOTYPE) || in_section == SHN_UNDEF ||
          in_section >= SHN_LORESERVE) {
        continue;
      }
      const uint32_t name = big32(symbol.st_name);
      if (name >= names_size) return refuse("a symbol's name lies outside the string table");
      const char* text = reinterpret_cast<const char*>(file.data() + names + name);
      const size_t length = strnlen(text, names_size - name);
      if (length == 0) continue;
      found.push_back({big32(symbol.st_value), big32(symbol.st_size), type == STT_FUNC,
                       demangled(std::string(text, length).c_str())});
    }
  }

  // Earlier symbols first at each address, then a stable sort: the first one added wins a
  // tie between two of the same kind.
  symbols_.insert(symbols_.end(), found.begin(), found.end());
  std::stable_sort(symbols_.begin(), symbols_.end(), [](const Symbol& a, const Symbol& b) {
    if (a.address != b.address) return a.address < b.address;
    return a.function && !b.function;
  });
  symbols_.erase(std::unique(symbols_.begin(), symbols_.end(),
                             [](const Symbol& a, const Symbol& b) { return a.address == b.address; }),
                 symbols_.end());
  return true;
}

const SymbolTable::Symbol* SymbolTable::find(uint32_t address) const {
  auto after = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                                [](uint32_t value, const Symbol& s) { return value < s.address; });
  if (after == symbols_.begin()) return nullptr;
  const Symbol& symbol = *(after - 1);
  if (symbol.size != 0) {
    return address - symbol.address < symbol.size ? &symbol : nullptr;
  }
  return &symbol;  // a label: up to the next symbol, which is `after`
}

namespace {

std::string block_owner(const SymbolTable& symbols, uint32_t address) {
  const SymbolTable::Symbol* symbol = symbols.find(address);
  return symbol ? symbol->name : printf_text("0x%08x", address);
}

}  // namespace

std::vector<FunctionProfile> profile_by_function(const BlockProfile& profile,
                                                 const SymbolTable& symbols) {
  std::vector<FunctionProfile> functions;
  std::map<std::string, size_t> index_of;
  for (const BlockProfile::Block& block : profile.blocks()) {
    const std::string name = block_owner(symbols, block.address);
    auto [it, added] = index_of.try_emplace(name, functions.size());
    if (added) functions.push_back({name});
    functions[it->second].instructions += block.instructions;
    functions[it->second].entries += block.entries;
  }
  std::stable_sort(functions.begin(), functions.end(),
                   [](const FunctionProfile& a, const FunctionProfile& b) {
                     return a.instructions > b.instructions;
                   });
  return functions;
}

std::string format_profile(const BlockProfile& profile, const SymbolTable& symbols,
                           size_t top_blocks) {
  std::vector<BlockProfile::Block> blocks = profile.blocks();
  uint64_t total = 0;
  uint64_t entries = 0;
  for (const BlockProfile::Block& block : blocks) {
    total += block.instructions;
    entries += block.entries;
  }

  std::string out = printf_text("profile: %" PRIu64 " instructions in %" PRIu64
                                " block entries, %zu blocks\n",
                                total, entries, blocks.size());
  out += "by function:\n";
  out += printf_text("  %14s %8s %12s  %s\n", "instructions", "share", "entries", "function");
  for (const FunctionProfile& function : profile_by_function(profile, symbols)) {
    out += printf_text("  %14" PRIu64 " %7.2f%% %12" PRIu64 "  %s\n", function.instructions,
                       share(function.instructions, total), function.entries,
                       function.name.c_str());
  }

  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const BlockProfile::Block& a, const BlockProfile::Block& b) {
                     return a.instructions > b.instructions;
                   });
  if (blocks.size() > top_blocks) blocks.resize(top_blocks);
  out += printf_text("hottest %zu blocks:\n", blocks.size());
  out += printf_text("  %-10s %14s %8s %12s %6s  %s\n", "address", "instructions", "share",
                     "entries", "length", "where");
  for (const BlockProfile::Block& block : blocks) {
    const SymbolTable::Symbol* symbol = symbols.find(block.address);
    const std::string place =
        symbol ? printf_text("%s+0x%x", symbol->name.c_str(), block.address - symbol->address)
               : block_owner(symbols, block.address);
    out += printf_text("  0x%08x %14" PRIu64 " %7.2f%% %12" PRIu64 " %6.1f  %s\n", block.address,
                       block.instructions, share(block.instructions, total), block.entries,
                       double(block.instructions) / block.entries, place.c_str());
  }
  return out;
}

}  // namespace board
