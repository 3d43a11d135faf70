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

// nullopt with one line in *error for anything the program cannot use.
std::optional<CommandLine> parse_command_line(std::span<const std::string_view> arguments,
                                              std::string* error);

std::string usage_text();

// 0 hand-off (or, with --run-kernel, the kernel idled), 1 the loader idled first, 3 a fault,
// 4 the budget ran out. 2 (usage or ELF error) never comes from a run.
int exit_status(Stop stop);
inline constexpr int exit_usage_or_image_error = 2;

}  // namespace board
