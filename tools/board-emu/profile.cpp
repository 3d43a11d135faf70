/*
 * Stores instruction counts per translated block and turns them into a text report with names from
 * ELF symbol tables. BlockProfile keeps counts in lazily allocated pages for KSEG0 and KSEG1 and
 * in a map for other addresses; blocks() merges both into one address-ordered list. SymbolTable
 * keeps one symbol per address, sorted, so that find can use a binary search. The two meet in
 * profile_by_function and format_profile, which look up each block's start address.
 */
#include "tools/board-emu/profile.hpp"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "tools/tool-support/elf32_big_endian.hpp"
#include "tools/tool-support/text_format.hpp"

namespace board {
namespace {

// A name the demangler refuses is kept as it stands. The demangler allocates its result with
// malloc, hence the free.
std::string demangled(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) return name;
  std::string text(readable);
  std::free(readable);
  return text;
}

// An empty profile has a total of 0, which gives 0 % instead of a division by zero.
double share(uint64_t part, uint64_t whole) { return whole ? 100.0 * part / whole : 0.0; }

}  // namespace

// One pointer per 4 KiB page: 0x40000000 >> 12 is 262,144 entries, all null until a block in that
// page runs.
BlockProfile::BlockProfile() : pages_(segment_span >> page_shift, nullptr) {}

BlockProfile::~BlockProfile() = default;

// owned_ holds the pages through unique_ptr, so its growth moves only the pointers and those in
// pages_ stay valid.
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
  // The map holds only addresses outside the two segments, so listing those below, then the pages,
  // then those above gives address order without a sort.
  for (const auto& [address, block] : elsewhere_) {
    if (address < segment_base) all.push_back(block);
  }
  for (uint32_t index = 0; index < pages_.size(); ++index) {
    const Page* page = pages_[index];
    if (page == nullptr) continue;
    for (uint32_t slot = 0; slot < slots_per_page; ++slot) {
      if (page->entries[slot] == 0) continue;
      // Undoes the split made in add: page index 1 and slot 3 give 0x80000000 + 0x1000 + 0xC =
      // 0x8000100C.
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
  const auto reader = elf32::Reader::open(file, error);
  if (!reader) return false;
  const auto entries = reader->symbols(error);
  if (!entries) return false;
  // Gathered apart from symbols_, so a file refused above leaves the table as it was.
  std::vector<Symbol> found;
  for (const elf32::Symbol& symbol : *entries) {
    const unsigned type = ELF32_ST_TYPE(symbol.entry.st_info);
    const uint16_t in_section = symbol.entry.st_shndx;
    // Undefined symbols have no address here, and reserved section indexes include absolute
    // values, which need not be addresses in the program.
    if ((type != STT_FUNC && type != STT_NOTYPE) || in_section == SHN_UNDEF ||
        in_section >= SHN_LORESERVE || symbol.name.empty()) {
      continue;
    }
    found.push_back({symbol.entry.st_value, symbol.entry.st_size, type == STT_FUNC,
                     demangled(symbol.name.c_str())});
  }

  // Earlier symbols first at each address, then a stable sort: the first one added wins a
  // tie between two of the same kind.
  symbols_.insert(symbols_.end(), found.begin(), found.end());
  std::stable_sort(symbols_.begin(), symbols_.end(), [](const Symbol& a, const Symbol& b) {
    if (a.address != b.address) return a.address < b.address;
    return a.function && !b.function;
  });
  // unique keeps the first of each run of equal addresses, so the sort order above decides which
  // symbol survives.
  symbols_.erase(std::unique(symbols_.begin(), symbols_.end(),
                             [](const Symbol& a, const Symbol& b) { return a.address == b.address; }),
                 symbols_.end());
  return true;
}

const SymbolTable::Symbol* SymbolTable::find(uint32_t address) const {
  // Finds the first symbol beyond address; the one before it is the nearest that starts at or
  // below.
  auto after = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                                [](uint32_t value, const Symbol& s) { return value < s.address; });
  if (after == symbols_.begin()) return nullptr;
  const Symbol& symbol = *(after - 1);
  if (symbol.size != 0) {
    // The subtraction cannot wrap, as the symbol starts at or below address. One at 0x80001000 of
    // size 0x20 covers 0x8000101C but not 0x80001020.
    return address - symbol.address < symbol.size ? &symbol : nullptr;
  }
  return &symbol;  // a label: up to the next symbol, which is `after`
}

namespace {

// An uncovered block is named by its own address, so it gets a row to itself instead of sharing
// one for unknown code.
std::string block_owner(const SymbolTable& symbols, uint32_t address) {
  const SymbolTable::Symbol* symbol = symbols.find(address);
  return symbol ? symbol->name : format_text("0x%08x", address);
}

}  // namespace

std::vector<FunctionProfile> profile_by_function(const BlockProfile& profile,
                                                 const SymbolTable& symbols) {
  std::vector<FunctionProfile> functions;
  // Maps a name to a position, not a pointer, because functions may reallocate as it grows.
  // Symbols that share a name are added up in one row.
  std::map<std::string, size_t> index_of;
  for (const BlockProfile::Block& block : profile.blocks()) {
    const std::string name = block_owner(symbols, block.address);
    auto [it, added] = index_of.try_emplace(name, functions.size());
    if (added) functions.push_back({name});
    functions[it->second].instructions += block.instructions;
    functions[it->second].entries += block.entries;
  }
  // Being stable, the sort leaves functions with equal counts in the order of their lowest block
  // address.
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
  // Totalled before the list is cut to top_blocks, so the shares below are of the whole run.
  for (const BlockProfile::Block& block : blocks) {
    total += block.instructions;
    entries += block.entries;
  }

  std::string out = format_text("profile: %" PRIu64 " instructions in %" PRIu64
                                " block entries, %zu blocks\n",
                                total, entries, blocks.size());
  out += "by function:\n";
  out += format_text("  %14s %8s %12s  %s\n", "instructions", "share", "entries", "function");
  for (const FunctionProfile& function : profile_by_function(profile, symbols)) {
    out += format_text("  %14" PRIu64 " %7.2f%% %12" PRIu64 "  %s\n", function.instructions,
                       share(function.instructions, total), function.entries,
                       function.name.c_str());
  }

  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const BlockProfile::Block& a, const BlockProfile::Block& b) {
                     return a.instructions > b.instructions;
                   });
  if (blocks.size() > top_blocks) blocks.resize(top_blocks);
  out += format_text("hottest %zu blocks:\n", blocks.size());
  out += format_text("  %-10s %14s %8s %12s %6s  %s\n", "address", "instructions", "share",
                     "entries", "length", "where");
  for (const BlockProfile::Block& block : blocks) {
    const SymbolTable::Symbol* symbol = symbols.find(block.address);
    const std::string place =
        symbol ? format_text("%s+0x%x", symbol->name.c_str(), block.address - symbol->address)
               : block_owner(symbols, block.address);
    // The length is the mean per entry: 300 instructions over 100 entries print as 3.0. blocks()
    // returns only blocks entered at least once, so the divisor is never zero.
    out += format_text("  0x%08x %14" PRIu64 " %7.2f%% %12" PRIu64 " %6.1f  %s\n", block.address,
                       block.instructions, share(block.instructions, total), block.entries,
                       double(block.instructions) / block.entries, place.c_str());
  }
  return out;
}

}  // namespace board
