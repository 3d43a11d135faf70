// board-emu: runs a boot image on the emulated board. See usage_text() for the interface.
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tools/board-emu/board.hpp"
#include "tools/board-emu/command_line.hpp"
#include "tools/board-emu/profile.hpp"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int fail(const std::string& message) {
  std::fprintf(stderr, "board-emu: %s\n", message.c_str());
  return board::exit_usage_or_image_error;
}

// Opened before the run, so a path that cannot be written stops the program before
// anything runs.
File open_output(const std::string& path, std::string* error) {
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) *error = "cannot write " + path + ": " + std::strerror(errno);
  return file;
}

bool write_all(const File& file, const void* bytes, size_t size) {
  return std::fwrite(bytes, 1, size, file.get()) == size && std::fflush(file.get()) == 0;
}

// The profile's names: the image's own symbols, then those of each --symbols file.
bool load_symbols(const std::string& image, const std::vector<std::string>& files,
                  board::SymbolTable* symbols, std::string* error) {
  std::vector<std::string> all{image};
  all.insert(all.end(), files.begin(), files.end());
  for (const std::string& path : all) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    if (!file.eof() && !file) {
      *error = "cannot read " + path;
      return false;
    }
    if (!symbols->add_elf(bytes, error)) {
      *error = path + ": " + *error;
      return false;
    }
  }
  return true;
}

int run(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  std::string error;
  auto line = board::parse_command_line(arguments, &error);
  if (!line) return fail(error + " (board-emu --help lists the options)");
  if (line->help) {
    std::fputs(board::usage_text().c_str(), stdout);
    return 0;
  }

  line->options.console_sink = [](char c) {
    std::fputc(c, stdout);
    std::fflush(stdout);
  };
  board::BlockProfile profile;
  board::SymbolTable symbols;
  if (line->profile) {
    line->options.profile = &profile;
    if (!load_symbols(line->image, line->symbol_files, &symbols, &error)) return fail(error);
  }
  board::Board board(line->options);
  if (!board.load_elf(std::filesystem::path(line->image), &error)) {
    return fail(line->image + ": " + error);
  }

  std::vector<File> dump_files;
  for (const board::MemoryDump& dump : line->dumps) {
    if (!board.in_ram(dump.address, dump.length)) {
      return fail("--dump: " + std::to_string(dump.length) + " bytes at " +
                  std::to_string(dump.address) + " are not all in RAM");
    }
    dump_files.push_back(open_output(dump.path, &error));
    if (!dump_files.back()) return fail(error);
  }
  File json_file;
  if (line->json_path) {
    json_file = open_output(*line->json_path, &error);
    if (!json_file) return fail(error);
  }

  const board::Report report = board.run();
  std::fflush(stdout);
  std::fputs(board::format_report(report, line->full_trace).c_str(), stderr);
  if (line->profile) std::fputs(board::format_profile(profile, symbols, 30).c_str(), stderr);

  int status = board::exit_status(report.stop);
  for (size_t index = 0; index < line->dumps.size(); ++index) {
    const board::MemoryDump& dump = line->dumps[index];
    const std::vector<uint8_t> bytes = board.read_memory(dump.address, dump.length);
    if (!write_all(dump_files[index], bytes.data(), bytes.size())) {
      std::fprintf(stderr, "board-emu: writing %s failed\n", dump.path.c_str());
      status = board::exit_usage_or_image_error;
    }
  }
  if (json_file) {
    const std::string json = board::report_json(report, line->full_trace);
    if (!write_all(json_file, json.data(), json.size())) {
      std::fprintf(stderr, "board-emu: writing %s failed\n", line->json_path->c_str());
      status = board::exit_usage_or_image_error;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
}
