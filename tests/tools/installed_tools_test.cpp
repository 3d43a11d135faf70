// What `cmake --install` gives a user: mkloader, board-emu, the loader's code and the demo
// kernel under a prefix, working wherever the prefix is moved to, and built without the
// sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::Outcome;
using test_support::run_program;

// Searches the raw bytes from start to end, because a program file is full of zero bytes at which
// a C string search would stop. An empty text would count as found.
bool contains(const fs::path& file, const std::string& text) {
  const std::vector<uint8_t> bytes = test_support::read_file(file);
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

TEST(InstalledTools, BootTheDemoKernelFromAnyPlaceThePrefixIsMovedTo) {
  const test_support::ScratchDirectory scratch;
  const fs::path installed = scratch / "prefix";
  // Installs from the finished build tree into a prefix that does not exist yet, so everything
  // found below was put there by the install step.
  const Outcome install = run_program(
      CMAKE_COMMAND, {"--install", LOADER_BUILD_DIR, "--prefix", installed.string()},
      scratch.path());
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const char* file : {"bin/mkloader", "bin/board-emu", "lib/vostrel-loader/loader-code.o",
                           "lib/vostrel-loader/loader.ld", "share/vostrel-loader/demo-kernel.bin",
                           "share/vostrel-loader/demo-kernel.elf"}) {
    EXPECT_TRUE(fs::is_regular_file(installed / file)) << file;
  }
  const fs::path prefix = scratch / "moved";
  for (const char* program : {"mkloader", "board-emu"}) {
    // Code built with AddressSanitizer refers to __asan_init, and the name stays in the file as
    // text.
    EXPECT_FALSE(contains(installed / "bin" / program, "__asan_init")) << program;
  }
  // After the move the old prefix no longer exists, so a tool that had kept an absolute path to it
  // would fail in the runs below.
  fs::rename(installed, prefix);

  const fs::path image = scratch / "demo-boot.elf";
  const std::string demo_kernel = (prefix / "share/vostrel-loader/demo-kernel.bin").string();
  const Outcome made = run_program(prefix / "bin/mkloader",
                                {"--kernel", demo_kernel, "-o", image.string()}, scratch.path());
  ASSERT_EQ(made.status, 0) << made.err;
  // Boots the image just made, so both moved tools have to work together: one packs the kernel,
  // the other runs the loader, which unpacks and starts it.
  const Outcome booted =
      run_program(prefix / "bin/board-emu", {"--run-kernel", image.string()}, scratch.path());
  EXPECT_EQ(booted.status, 0) << booted.err;
  EXPECT_NE(booted.out.find("Vostrel kernel loader for AR7XXX/AR9XXX"), std::string::npos)
      << booted.out;
  // Printed by the kernel itself, so it shows that control arrived there with the four argument
  // registers intact, not merely that the loader finished.
  EXPECT_NE(booted.out.find("demo-kernel: a0=12345678 a1=87654321 a2=a5c3e1f0 a3=0badf00d"),
            std::string::npos)
      << booted.out;
  EXPECT_NE(booted.err.find("stop: kernel_idle"), std::string::npos) << booted.err;

  // The loader's code is looked for beside the program and nowhere else.
  fs::remove(prefix / "lib/vostrel-loader/loader.ld");
  // The same command as the one that succeeded above. The removed file is the only difference, so
  // the failure can have no other cause.
  const Outcome missing = run_program(prefix / "bin/mkloader",
                                   {"--kernel", demo_kernel, "-o", image.string()}, scratch.path());
  EXPECT_EQ(missing.status, 1);
  const std::string script = (prefix / "lib/vostrel-loader/loader.ld").string();
  // The message has to name the path under the moved prefix, which shows where the program looked.
  EXPECT_NE(missing.err.find("the loader's code " + script + " is missing"), std::string::npos)
      << missing.err;
}

TEST(InstalledTools, AreBuiltWithoutTheSanitizersAsInTheBuildTree) {
  for (const char* program : {"mkloader", "board-emu"}) {
    EXPECT_FALSE(contains(fs::path(LOADER_BUILD_DIR) / "bin" / program, "__asan_init"))
        << program;
    // The tests' twin is sanitized, so the mark is there to be found.
    EXPECT_TRUE(contains(fs::path(LOADER_BUILD_DIR) / "sanitized" / program, "__asan_init"))
        << program;
  }
}

}  // namespace
