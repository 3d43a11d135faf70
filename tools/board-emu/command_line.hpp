// The board-emu program's command line: `board-emu [options] IMAGE.elf`.
#pragma once

#include <stdint.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/board-emu/board.hpp"

namespace board {

struct MemoryDump {
  uint32_t address = 0;
  uint32_t length = 0;
  std::string path;
};

struct CommandLine {
  Options options;
  std::string image;
  std::vector<MemoryDump> dumps;
  bool full_trace = false;
  std::optional<std::string> json_path;
  bool profile = false;
  std::vector<std::string> symbol_files;  // named by --symbols, for the profile
  bool help = false;
};

// The instruction budget of a run unless --max-instructions says otherwise: twice what the
// costliest boot an image can hold takes, so a legal boot never meets it and a runaway one
// (a kernel that never idles, a UART that is never ready) still ends. The decoding bounds a
// boot: at most 24,772,608 bytes of kernel at most some 400 instructions each (two-byte
// matches from far back cost the most, plain literals some 320), under 10 G in all; the
// largest probability table (lc + lp = 12) and the copy and cache pass over the largest
// image add under 0.1 G. The decoder may get faster, never slower.
inline constexpr uint64_t default_instruction_budget = 20'000'000'000;

// nullopt with one line in *error for anything the program cannot use. Options follow
// getopt_long's conventions; numbers are decimal or 0x-hexadecimal.
std::optional<CommandLine> parse_command_line(std::span<const std::string_view> arguments,
                                              std::string* error);

std::string usage_text();

// 0 hand-off (or, with --run-kernel, the kernel idled), 1 the loader idled first, 3 a fault,
// 4 the budget ran out. 2 (a usage, image or output file error) never comes from a run.
int exit_status(Stop stop);
inline constexpr int exit_usage_or_image_error = 2;

}  // namespace board
