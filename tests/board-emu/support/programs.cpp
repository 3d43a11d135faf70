/*
 * Finds the target programs in the build's binary directory and runs each on a new board, which is
 * returned with the report so that its memory can still be read.
 */
#include "tests/board-emu/support/programs.hpp"

#include <gtest/gtest.h>

namespace board_test {

std::filesystem::path program_path(std::string_view name) {
  return std::filesystem::path(LOADER_TARGET_BINARY_DIR) /
         ("board-test-" + std::string(name) + ".elf");
}

std::filesystem::path demo_kernel_path() {
  return std::filesystem::path(LOADER_TARGET_BINARY_DIR) / "demo-kernel.elf";
}

Run run_file(const std::filesystem::path& path, const board::Options& options) {
  Run run{std::make_unique<board::Board>(options), {}};
  std::string error;
  if (!run.board->load_elf(path, &error)) {
    // ADD_FAILURE lets the function go on and return a value. The caller then gets a default
    // report from a board that never ran.
    ADD_FAILURE() << path << ": " << error;
    return run;
  }
  run.report = run.board->run();
  return run;
}

Run run_program(std::string_view name, const board::Options& options) {
  return run_file(program_path(name), options);
}

board::Options with_a0(uint32_t a0, board::Options options) {
  options.a[0] = a0;
  return options;
}

}  // namespace board_test
