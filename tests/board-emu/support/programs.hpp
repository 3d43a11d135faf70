// The board's test programs (tests/board-emu/programs/*.S, built for the target) and how the
// tests run them.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/board-emu/board.hpp"

namespace board_test {

// build/target/bin/board-test-NAME.elf; demo-kernel.elf for the demo kernel.
std::filesystem::path program_path(std::string_view name);
std::filesystem::path demo_kernel_path();

// A program loaded on a board of its own and run to its stop. The board stays, for reading
// memory afterwards.
struct Run {
  std::unique_ptr<board::Board> board;
  board::Report report;
};

// Fails the calling test (ADD_FAILURE) when the program cannot be loaded.
Run run_program(std::string_view name, const board::Options& options = {});
Run run_file(const std::filesystem::path& path, const board::Options& options = {});

// Options with a0 set: most programs choose their case by a0.
board::Options with_a0(uint32_t a0, board::Options options = {});

}  // namespace board_test
