// board-emu: runs a boot image on the emulated board. See usage_text() for the interface.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/board-emu/board.hpp"
#include "tools/board-emu/command_line.hpp"
#include "tools/board-emu/profile.hpp"
#include "tools/tool-support/input_file.hpp"
#include "tools/tool-support/output_files.hpp"
#include "tools/tool-support/text_format.hpp"

namespace {

// Messages go to stderr because stdout carries the emulated console.
int fail(const std::string& message) {
  std::fprintf(stderr, "board-emu: %s\n", message.c_str());
  return board::exit_usage_or_image_error;
}

// The profile's names: the image's own symbols, then those of each --symbols file.
bool load_symbols(const std::string& image, const std::vector<std::string>& files,
                  board::SymbolTable* symbols, std::string* error) {
  // The image comes first because SymbolTable lets the symbol added first win a tie between two of
  // the same kind at one address.
  std::vector<std::string> all{image};
  all.insert(all.end(), files.begin(), files.end());
  for (const std::string& path : all) {
    const auto bytes = read_input_file(path, "ELF file", {UINT32_MAX, "(a 32-bit ELF file)"}, error);
    if (!bytes) return false;
    if (!symbols->add_elf(*bytes, error)) {
      *error = path + ": " + *error;
      return false;
    }
  }
  return true;
}

// Everything that can be refused up front is checked before board.run(), since a run may be long.
// Outputs are written after it and committed together at the end.
int run(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  std::string error;
  auto line = board::parse_command_line(arguments, &error);
  if (!line) return fail(error + " (board-emu --help lists the options)");
  if (line->help) {
    std::fputs(board::usage_text().c_str(), stdout);
    return 0;
  }

  // Dumps come first and the JSON report last. output_numbers keeps this order, and the writes
  // after the run rely on it.
  std::vector<std::string> output_paths;
  for (const board::MemoryDump& dump : line->dumps) output_paths.push_back(dump.path);
  if (line->json_path) output_paths.push_back(*line->json_path);
  for (const std::string& path : output_paths) {
    std::error_code ignored;
    // With an error code, equivalent returns false when the comparison fails instead of throwing,
    // so an output that does not exist yet passes.
    if (std::filesystem::equivalent(line->image, path, ignored)) {
      return fail(path + " would overwrite the image " + line->image);
    }
  }

  // Flushing after each character shows console text as the board produces it, even when stdout is
  // buffered.
  line->options.console_sink = [](char c) {
    std::fputc(c, stdout);
    std::fflush(stdout);
  };
  board::BlockProfile profile;
  board::SymbolTable symbols;
  if (line->profile) {
    // Set before the Board is made, because the options are handed over in its constructor. The
    // profile is declared before the board and so outlives it.
    line->options.profile = &profile;
    if (!load_symbols(line->image, line->symbol_files, &symbols, &error)) return fail(error);
  }
  board::Board board(line->options);
  if (!board.load_elf(std::filesystem::path(line->image), &error)) return fail(error);

  for (const board::MemoryDump& dump : line->dumps) {
    // The message names the last RAM byte: with 0x1000000 bytes of RAM the range ends at
    // 0x80FFFFFF.
    if (!board.in_ram(dump.address, dump.length)) {
      return fail(format_text("--dump: %u bytes at 0x%08x are not all in RAM (0x80000000 to "
                              "0x%08x)",
                              dump.length, dump.address, 0x80000000u + board.ram_bytes() - 1));
    }
  }
  // Made before the run, so that an output that cannot be written stops the program before
  // anything runs.
  OutputFiles outputs;
  std::vector<size_t> output_numbers;
  for (const std::string& path : output_paths) {
    const auto number = outputs.add(path, &error);
    if (!number) return fail(error);
    output_numbers.push_back(*number);
  }

  const board::Report report = board.run();
  std::fflush(stdout);
  std::fputs(board::format_report(report, line->full_trace).c_str(), stderr);
  if (line->profile) std::fputs(board::format_profile(profile, symbols, 30).c_str(), stderr);

  bool written = true;
  // Stops at the first failed write, so error still holds that reason when it is reported below.
  for (size_t index = 0; index < line->dumps.size() && written; ++index) {
    const board::MemoryDump& dump = line->dumps[index];
    written = outputs.write(output_numbers[index], board.read_memory(dump.address, dump.length),
                            &error);
  }
  if (written && line->json_path) {
    const std::string json = board::report_json(report, line->full_trace);
    // The JSON path was added last, so its number is at the back.
    written = outputs.write(output_numbers.back(),
                            {reinterpret_cast<const uint8_t*>(json.data()), json.size()}, &error);
  }
  // commit is reached only when every write succeeded. A failure here gives status 2 in place of
  // the run's own status.
  if (!written || !outputs.commit(&error)) return fail(error);
  return board::exit_status(report.stop);
}

}  // namespace

int main(int argc, char** argv) {
  // Exceptions from the library or the board, such as a failed allocation, also end as one line on
  // stderr and status 2.
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}
