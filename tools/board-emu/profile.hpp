// Where a run's instructions go: the board's instruction count broken down by the translated
// block that executed them, and by the function that holds each block, named from ELF
// symbol tables. The board counts whole blocks as it enters them (board.hpp), so the
// profile adds up to the same total as the report's instruction count.
//
//   board::BlockProfile profile;
//   options.profile = &profile;                         // before the Board is made
//   ... board.run() ...
//   board::SymbolTable symbols;
//   symbols.add_elf(file_bytes, &error);                // any number of ELF files
//   std::string text = board::format_profile(profile, symbols, 20);
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace board {

class BlockProfile {
 public:
  BlockProfile();
  ~BlockProfile();
  BlockProfile(const BlockProfile&) = delete;
  BlockProfile& operator=(const BlockProfile&) = delete;

  // One entry into the block that starts at address, of that many instructions. Called for
  // every block the board runs, so it is a table look-up in the common case: blocks in
  // KSEG0 and KSEG1, where RAM is, are counted in pages allocated on first use.
  [[gnu::no_sanitize("address", "undefined")]] void add(uint32_t address, uint32_t instructions) {
    const uint32_t offset = address - segment_base;
    if (offset < segment_span) [[likely]] {
      Page* page = pages_[offset >> page_shift];
      if (page == nullptr) [[unlikely]] page = add_page(offset >> page_shift);
      const uint32_t slot = (offset & page_mask) >> 2;
      page->entries[slot] += 1;
      page->instructions[slot] += instructions;
      return;
    }
    add_elsewhere(address, instructions);
  }

  struct Block {
    uint32_t address = 0;
    uint64_t entries = 0;       // how often the block was entered
    uint64_t instructions = 0;  // instructions it executed over all its entries
  };
  // Every block entered at least once, in address order.
  std::vector<Block> blocks() const;

 private:
  static constexpr uint32_t segment_base = 0x80000000;  // KSEG0, then KSEG1
  static constexpr uint32_t segment_span = 0x40000000;
  static constexpr uint32_t page_shift = 12;
  static constexpr uint32_t page_mask = (1u << page_shift) - 1;
  static constexpr uint32_t slots_per_page = (1u << page_shift) / 4;

  struct Page {
    uint64_t entries[slots_per_page] = {};
    uint64_t instructions[slots_per_page] = {};
  };

  Page* add_page(uint32_t index);
  void add_elsewhere(uint32_t address, uint32_t instructions);

  std::vector<Page*> pages_;  // one per 4 KiB of the two segments, null until used
  std::vector<std::unique_ptr<Page>> owned_;
  std::map<uint32_t, Block> elsewhere_;
};

// Names for addresses, from the symbol tables of ELF32 big-endian files.
class SymbolTable {
 public:
  // Takes the function and label symbols (STT_FUNC, STT_NOTYPE) of the file's .symtab that
  // lie in a section; false with the reason in *error for a file that is not such an ELF.
  bool add_elf(std::span<const uint8_t> file, std::string* error);

  struct Symbol {
    uint32_t address = 0;
    uint32_t size = 0;  // 0: a label, reaching up to the next symbol
    bool function = false;
    std::string name;  // demangled
  };

  // The symbol whose range holds address: a sized symbol covers its size, a label reaches
  // up to the next symbol. At one address a function wins over a label, else the symbol
  // added first. nullptr where no symbol covers the address.
  const Symbol* find(uint32_t address) const;

  size_t size() const { return symbols_.size(); }

 private:
  std::vector<Symbol> symbols_;  // sorted by address, one per address
};

struct FunctionProfile {
  std::string name;  // the symbol's, or the block's address (0x%08x) where none covers it
  uint64_t instructions = 0;
  uint64_t entries = 0;  // block entries
};

// Each block counted to the symbol that holds its first instruction; most instructions
// first.
std::vector<FunctionProfile> profile_by_function(const BlockProfile& profile,
                                                 const SymbolTable& symbols);

// The profile as text: the total, instructions by function, then the top_blocks blocks
// that executed most, each with its function and offset.
std::string format_profile(const BlockProfile& profile, const SymbolTable& symbols,
                           size_t top_blocks);

}  // namespace board
