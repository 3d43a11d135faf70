// mkloader as a firmware builder runs it: what it writes, what it prints, and what it
// refuses (with one clear line, a non-zero status and no output file).
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/memory_map.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MkloaderCli : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() /
                 ("mkloader-cli-" + std::string(::testing::UnitTest::GetInstance()
                                                    ->current_test_info()
                                                    ->name()));
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  fs::path file(const std::string& name, std::size_t size = 0, uint8_t fill = 0) {
    const fs::path path = directory_ / name;
    std::ofstream out(path, std::ios::binary);
    const std::vector<char> bytes(size, static_cast<char>(fill));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  CliResult run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), MKLOADER_PATH);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const fs::path out = directory_ / "stdout", err = directory_ / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(out), read_text(err)};
  }

  fs::path directory_;
};

TEST_F(MkloaderCli, RefusesWithOneLineAndLeavesNoOutput) {
  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::string message;
  };
  const std::string limit = std::to_string(KERNEL_REGION_SIZE);
  const Case cases[] = {
      {"empty kernel", {"--kernel", file("empty").string()}, "the kernel is empty"},
      {"missing kernel", {"--kernel", (directory_ / "absent").string()}, "cannot read kernel"},
      {"kernel one byte too large",
       {"--kernel", file("large", KERNEL_REGION_SIZE + 1).string()},
       "has " + std::to_string(KERNEL_REGION_SIZE + 1) + " bytes; at most " + limit + " fit"},
      {"empty payload", {"--payload", file("empty-payload").string()}, "the payload is empty"},
      {"payload shorter than its header",
       {"--payload", file("short", 12, 0x5D).string()},
       "the payload has 12 bytes, fewer than its 13-byte header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.input;
    arguments.insert(arguments.end(), {"-o", (directory_ / "out.elf").string()});
    const CliResult result = run(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_FALSE(fs::exists(directory_ / "out.elf"));
    EXPECT_FALSE(fs::exists(directory_ / "out.bin"));
  }
}

TEST_F(MkloaderCli, RefusesToWriteTheRawImageOverItsInput) {
  const fs::path kernel = file("vmlinux.bin", 100, 1);
  const CliResult result = run({"--kernel", kernel.string(), "-o", (directory_ / "vmlinux.elf").string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("vmlinux.bin would overwrite the input"), std::string::npos) << result.err;
  EXPECT_EQ(fs::file_size(kernel), 100u);
  EXPECT_FALSE(fs::exists(directory_ / "vmlinux.elf"));
}

TEST_F(MkloaderCli, UsageErrorsExitWithTwo) {
  const std::string kernel = file("kernel", 100, 7).string();
  const std::string out = (directory_ / "out.elf").string();
  const std::vector<std::string> cases[] = {
      {"--kernel", kernel},
      {"--kernel", kernel, "--payload", kernel, "-o", out},
      {"--kernel", kernel, "-o", out, "--lc", "9"},
      {"--kernel", kernel, "-o", out, "--pb", "0x"},
      {"--kernel", kernel, "-o", out, "--frobnicate"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    const CliResult result = run(arguments);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(MkloaderCli, WritesTheBootImageAndTheRawImageAndPrintsTheMemoryMap) {
  const fs::path out = directory_ / "boot.elf";
  const CliResult result = run({"--kernel", file("kernel", 5000, 0x42).string(), "-o", out.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(fs::exists(out));
  ASSERT_TRUE(fs::exists(directory_ / "boot.bin"));

  const uint32_t image_size = static_cast<uint32_t>(fs::file_size(directory_ / "boot.bin"));
  const uint32_t image_end = LOADER_LINK_ADDRESS + image_size;
  const uint32_t state_area = (image_end + 31) & ~31u;
  const uint32_t stack_top = state_area + 32 + 8192;
  char expected[256];
  for (const auto& [name, value] : {std::pair{"IMAGE_END", image_end},
                                    std::pair{"STATE_AREA", state_area},
                                    std::pair{"STACK_TOP", stack_top}}) {
    std::snprintf(expected, sizeof expected, "%-22s0x%08x", name, value);
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
  }
  // lc 1 + lp 2: 7990 entries of 4 bytes from STACK_TOP.
  std::snprintf(expected, sizeof expected, "0x%08x to 0x%08x (lc 1, lp 2, pb 2)", stack_top,
                stack_top + 7990 * 4);
  EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("0x80060000 to 0x80061388 (5000 bytes)"), std::string::npos)
      << result.out;
}

TEST_F(MkloaderCli, TakesAPayloadAsItIsEvenWithAPropertiesByteTheLoaderRefuses) {
  std::vector<char> payload(40, 0);
  payload[0] = static_cast<char>(0xE1);
  const fs::path input = directory_ / "bad.lzma";
  std::ofstream(input, std::ios::binary).write(payload.data(), 40);
  const fs::path out = directory_ / "bad.elf";
  const CliResult result = run({"--payload", input.string(), "-o", out.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string raw = read_text(directory_ / "bad.bin");
  EXPECT_EQ(raw.substr(raw.size() - 40), std::string(payload.begin(), payload.end()));
  EXPECT_NE(result.out.find("refuses properties byte 0xe1"), std::string::npos) << result.out;
}

}  // namespace
