// mkloader as a firmware builder runs it: what it writes, what it prints, and what it
// refuses (with one clear line, a non-zero status and no file left behind).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "boot/memory_map.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch_directory.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::directory_entries;
using test_support::Outcome;

// Runs the mkloader program as a child process and judges it by its exit status, its output and
// the files it leaves. The fixture gives each test a scratch directory with inputs and outputs
// kept apart, so a listing of the outputs shows what a run left there. Where a check needs to know
// how much of the raw image is the loader, loader_part_size measures it with a probe run. The
// limit is 0x81800000 - 0x80060000 = 0x17A0000; being written out here, it also holds the
// program's messages to that number.
constexpr uint32_t raw_image_limit = 24772608;  // the start-up's copy must end below 0x81800000

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// run. Such bytes hardly compress, which the tests of large and slow packing rely on.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator());
  return bytes;
}

// Gives "" when text is one line ending in a newline and otherwise the text itself, so that a
// failed comparison with "" prints what was there. Empty text gives "" too, so the callers also
// look for a message in it. The count comes first and keeps back() away from an empty string.
std::string one_line(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n') == 1 && text.back() == '\n' ? "" : text;
}

// GoogleTest builds a new fixture object for each test, so no test sees the files of another.
class MkloaderCli : public ::testing::Test {
 protected:
  fs::path file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = inputs_ / name;
    test_support::write_file(path, bytes);
    return path;
  }
  fs::path file(const std::string& name, size_t size, uint8_t fill) {
    return file(name, std::vector<uint8_t>(size, fill));
  }
  // Only forms the path. Nothing is created, so the listings of the output directory stay empty
  // until a program writes there.
  fs::path out(const std::string& name) const { return outputs_ / name; }

  Outcome mkloader(const std::vector<std::string>& arguments) {
    return test_support::run_program(MKLOADER_PATH, arguments, scratch_.path());
  }

  // The loader's own bytes in front of the payload, from an image mkloader made.
  uint32_t loader_part_size() {
    const fs::path payload = file("probe.lzma", 13, 0x5D);
    const Outcome made = mkloader({"--payload", payload.string(), "-o", out("probe.elf")});
    EXPECT_EQ(made.status, 0) << made.err;
    const uint32_t size = static_cast<uint32_t>(fs::file_size(out("probe.bin")) - 13);
    fs::remove(out("probe.elf"));
    fs::remove(out("probe.bin"));
    return size;
  }

  // Must stay above the two paths: members are initialised in the order of declaration, and both
  // are formed from scratch_.
  test_support::ScratchDirectory scratch_;
  const fs::path inputs_ = scratch_ / "in";
  const fs::path outputs_ = scratch_ / "out";
  void SetUp() override {
    fs::create_directory(inputs_);
    fs::create_directory(outputs_);
  }
};

TEST_F(MkloaderCli, RefusesWithOneLineNamingTheFileTheNumberAndTheLimitAndLeavesNoFile) {
  // What is left for the payload once the loader has taken its part of the raw image. One byte
  // more makes a raw image of 24772609 bytes, which the last but one case below expects to be
  // refused.
  const uint32_t payload_limit = raw_image_limit - loader_part_size();
  // Nobody writes to this FIFO, so a plain blocking open for reading would hang. The refusal has
  // to come from the file's type.
  ASSERT_EQ(mkfifo((inputs_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(inputs_ / "directory");
  const fs::path huge = file("huge", {});
  fs::resize_file(huge, uint64_t{1} << 40);  // a terabyte of holes: judged, never read
  const std::string kernel_reason =
      "at most 24772608 fit (it is unpacked at 0x80060000 and must end at or below 0x81800000)";
  const std::string image_reason =
      "(with the loader's " + std::to_string(raw_image_limit - payload_limit) +
      " bytes the raw image may have at most 24772608: the start-up copies it forward from "
      "0x80060000 to 0x81800000 and must not overwrite what it has still to read)";
  // Messages are searched for as substrings, so each can begin with the last part of the path and
  // leave out the scratch directory. /proc/self/mem passes as a regular file and opens, but
  // reading at address 0, which is not mapped, fails with an input/output error; this reaches the
  // read error and not the "empty" message.
  const struct {
    const char* name;
    std::vector<std::string> input;
    std::string message;
  } cases[] = {
      {"empty kernel", {"--kernel", file("empty", {}).string()}, "empty: the kernel is empty"},
      {"missing kernel",
       {"--kernel", (inputs_ / "absent").string()},
       "absent: cannot open the kernel: No such file or directory"},
      {"kernel one byte too large",
       {"--kernel", file("large", raw_image_limit + 1, 0).string()},
       "large: the kernel has 24772609 bytes; " + kernel_reason},
      {"a terabyte kernel", {"--kernel", huge.string()},
       "huge: the kernel has 1099511627776 bytes; " + kernel_reason},
      {"kernel a directory",
       {"--kernel", (inputs_ / "directory").string()},
       "directory: the kernel is a directory, not a regular file"},
      {"kernel a FIFO", {"--kernel", (inputs_ / "fifo").string()},
       "fifo: the kernel is a FIFO, not a regular file"},
      {"kernel unreadable", {"--kernel", "/proc/self/mem"},
       "/proc/self/mem: cannot read the kernel: Input/output error"},
      {"empty payload", {"--payload", file("empty-payload", {}).string()},
       "empty-payload: the payload is empty"},
      {"payload shorter than its header",
       {"--payload", file("short", 12, 0x5D).string()},
       "short: the payload has 12 bytes, fewer than its 13-byte header"},
      {"payload one byte over its limit",
       {"--payload", file("over", payload_limit + 1, 0x5D).string()},
       "over: the payload has " + std::to_string(payload_limit + 1) + " bytes; at most " +
           std::to_string(payload_limit) + " fit " + image_reason},
      {"payload a FIFO", {"--payload", (inputs_ / "fifo").string()},
       "fifo: the payload is a FIFO, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.input;
    arguments.insert(arguments.end(), {"-o", out("boot.elf").string()});
    const Outcome result = mkloader(arguments);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // rfind with position 0 can match only at the very start, so this asks for the prefix and not
    // just for the word somewhere in the text.
    EXPECT_EQ(result.err.rfind("mkloader: ", 0), 0u) << result.err;
    EXPECT_EQ(one_line(result.err), "");
    // Checked after each case and not once at the end, so a file left behind is reported under the
    // case that left it.
    EXPECT_EQ(directory_entries(outputs_), std::vector<std::string>{});
  }
}

TEST_F(MkloaderCli, RefusesAKernelWhosePackedFormMakesTheImageTooLarge) {
  // Inside the kernel's limit, but random bytes pack into more than the image can carry.
  const fs::path kernel = file("random", random_bytes(raw_image_limit, 1));
  // The lowest preset and the smallest dictionary keep the packing of some 24 MB short; a better
  // search would gain nothing on random bytes.
  const Outcome result = mkloader({"--kernel", kernel.string(), "--preset", "0", "--dict", "4096",
                                   "-o", out("boot.elf").string()});
  EXPECT_EQ(result.status, 1);
  // The packed size is not known beforehand, so only the words around the numbers are compared.
  EXPECT_NE(result.err.find("random: the kernel packs into "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(" fit (with the loader's "), std::string::npos) << result.err;
  EXPECT_EQ(one_line(result.err), "");
  EXPECT_EQ(directory_entries(outputs_), std::vector<std::string>{});
}

// The payload limit is exactly what the start-up can copy: an image of RAW_IMAGE_LIMIT bytes
// is made, and boots, with the kernel intact.
TEST_F(MkloaderCli, TheLargestImageItMakesBoots) {
  const uint32_t payload_limit = raw_image_limit - loader_part_size();
  // The first run serves only to get a packed demo kernel; its payload is cut out of the raw image
  // below and used again.
  const Outcome packed = mkloader({"--kernel", LOADER_TARGET_BINARY_DIR "/demo-kernel.bin", "-o",
                                   out("demo.elf").string()});
  ASSERT_EQ(packed.status, 0) << packed.err;
  // The packed demo kernel, then bytes the decoder never reaches, up to the limit.
  std::vector<uint8_t> payload = test_support::read_file(out("demo.bin"));
  // raw_image_limit - payload_limit is the loader's size again, so this drops the loader and
  // leaves the payload with its header in front.
  payload.erase(payload.begin(), payload.begin() + (raw_image_limit - payload_limit));
  // The filler brings the payload to exactly payload_limit bytes, so the new raw image has
  // raw_image_limit bytes, as checked below.
  const std::vector<uint8_t> padding = random_bytes(payload_limit - payload.size(), 2);
  payload.insert(payload.end(), padding.begin(), padding.end());
  const Outcome made = mkloader({"--payload", file("largest.lzma", payload).string(), "-o",
                                 out("largest.elf").string()});
  ASSERT_EQ(made.status, 0) << made.err;
  // Without this check a smaller image could boot and the test would no longer say anything about
  // the limit.
  EXPECT_EQ(fs::file_size(out("largest.bin")), raw_image_limit);

  const Outcome boot = test_support::run_program(
      BOARD_EMU_PATH, {"--run-kernel", out("largest.elf")}, scratch_.path());
  EXPECT_EQ(boot.status, 0) << boot.err;
  // The first text announces the start of the kernel; the second carries the demo kernel's name
  // and the four argument registers, so the two together cover both sides of the jump.
  EXPECT_NE(boot.out.find("Starting kernel at 80060000..."), std::string::npos) << boot.out;
  EXPECT_NE(boot.out.find("demo-kernel: a0=12345678 a1=87654321 a2=a5c3e1f0 a3=0badf00d"),
            std::string::npos)
      << boot.out;
}

// The raw image takes the name given with -o with .bin as its extension, so an output called
// vmlinux.elf also writes vmlinux.bin, which is the kernel here.
TEST_F(MkloaderCli, RefusesToWriteOverItsInputOrIntoADirectory) {
  const fs::path kernel = file("vmlinux.bin", 100, 1);
  // The hard link and the symbolic link lead to the kernel's file under other names, so comparing
  // path strings would not notice that they are the input.
  fs::create_hard_link(kernel, outputs_ / "linked.bin");
  fs::create_symlink(kernel, outputs_ / "symlinked.bin");
  fs::create_directory(outputs_ / "d.elf");
  const std::pair<fs::path, std::string> cases[] = {
      {inputs_ / "vmlinux.elf", "vmlinux.bin would overwrite the input " + kernel.string()},
      {outputs_ / "linked.elf", "linked.bin would overwrite the input"},
      {outputs_ / "symlinked.elf", "symlinked.bin would overwrite the input"},
      {outputs_ / "d.elf", "cannot write " + (outputs_ / "d.elf").string() + ": Is a directory"},
      {outputs_ / "absent" / "boot.elf",
       "cannot write " + (outputs_ / "absent" / "boot.bin").string() +
           ": No such file or directory"},
  };
  for (const auto& [output, message] : cases) {
    const Outcome result = mkloader({"--kernel", kernel.string(), "-o", output.string()});
    EXPECT_EQ(result.status, 1) << output;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_EQ(one_line(result.err), "");
  }
  // The hard link shares its contents with the kernel, so a write through linked.bin that changed
  // the length would show here as well.
  EXPECT_EQ(fs::file_size(kernel), 100u);
  EXPECT_EQ(directory_entries(inputs_), std::vector<std::string>{"vmlinux.bin"});
  // These are the three entries the test made itself. In the d.elf case the raw image would be
  // d.bin, and it must not stay behind when the boot image can't be written.
  EXPECT_EQ(directory_entries(outputs_),
            (std::vector<std::string>{"d.elf", "linked.bin", "symlinked.bin"}));
}

// Status 2 is for a command line that makes no sense, while the refusals of files above give 1.
TEST_F(MkloaderCli, UsageErrorsAreOneLineWithAPointerToHelpAndExitTwo) {
  const std::string kernel = file("kernel", 100, 7).string();
  const std::string output = out("boot.elf").string();
  // '010' is refused because it is read as decimal 10; read as octal it would be 8 and within
  // range. '0x' has no digits after its prefix. --p is the start of three option names, so it
  // can't be taken as a short form of one. Each bound of --dict is tried with the number just
  // outside it.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--kernel", kernel}, "give the boot image to write with -o"},
      {{"--kernel", kernel, "--payload", kernel, "-o", output},
       "give exactly one of --kernel and --payload"},
      {{"-o", output}, "give exactly one of --kernel and --payload"},
      {{"--kernel", kernel, "-o", output, "--lc", "9"}, "--lc takes a number from 0 to 8, not '9'"},
      {{"--kernel", kernel, "-o", output, "--lc", "010"},
       "--lc takes a number from 0 to 8, not '010'"},
      {{"--kernel", kernel, "-o", output, "--pb", "0x"},
       "--pb takes a number from 0 to 4, not '0x'"},
      {{"--kernel", kernel, "-o", output, "--lp=-1"}, "--lp takes a number from 0 to 4, not '-1'"},
      {{"--kernel", kernel, "-o", output, "--preset", "10"},
       "--preset takes a number from 0 to 9, not '10'"},
      {{"--kernel", kernel, "-o", output, "--dict", "4095"},
       "--dict takes a number from 4096 to 1610612736, not '4095'"},
      {{"--kernel", kernel, "-o", output, "--dict", "1610612737"},
       "--dict takes a number from 4096 to 1610612736, not '1610612737'"},
      {{"--kernel", kernel, "-o", output, "--frobnicate"}, "unknown option --frobnicate"},
      {{"--kernel", kernel, "-o", output, "-x"}, "unknown option -x"},
      {{"--kernel", kernel, "-o"}, "-o needs a value"},
      {{"--kernel", kernel, "--output"}, "--output needs a value"},
      {{"--kernel", kernel, "-o", output, "--end-marker=yes"}, "--end-marker takes no value"},
      {{"--kernel", kernel, "-o", output, "--p", "1"},
       "ambiguous option --p (--payload, --pb, --preset)"},
      {{"--kernel", kernel, "-o", output, "stray"}, "unexpected argument 'stray'"},
      {{"--payload", kernel, "-o", output, "--lc", "1"},
       "--lc packs a kernel; a payload given with --payload is used as it is"},
      {{"--payload", kernel, "-o", output, "--no-size"},
       "--no-size packs a kernel; a payload given with --payload is used as it is"},
      {{"--end-marker", "--payload", kernel, "-o", output},
       "--end-marker packs a kernel; a payload given with --payload is used as it is"},
  };
  for (const auto& [arguments, message] : cases) {
    const Outcome result = mkloader(arguments);
    EXPECT_EQ(result.status, 2) << message << ": " << result.err;
    // The whole of stderr is compared, which also rules out a second line or a usage text behind
    // the message.
    EXPECT_EQ(result.err, "mkloader: " + message + " (mkloader --help lists the options)\n");
    EXPECT_EQ(directory_entries(outputs_), std::vector<std::string>{});
  }
}

TEST_F(MkloaderCli, TakesValuesEitherWayAndNumbersDecimalOrHexadecimal) {
  const std::string kernel = file("kernel", 3000, 9).string();
  // The offset of the payload's header inside the raw image, since the loader's bytes come first.
  const uint32_t payload = loader_part_size();
  const std::string output = out("a.elf").string();
  // The payload's header: properties byte lc + 9 lp + 45 pb, dictionary size little-endian.
  const struct {
    std::vector<std::string> arguments;
    uint8_t properties;
    uint32_t dictionary_size;
  } cases[] = {
      {{"--kernel=" + kernel, "--output=" + output}, 1 + 9 * 2 + 45 * 2, 8u << 20},
      {{"--kernel", kernel, "-o" + output, "--lc", "08", "--lp=0", "--pb", "0x3"}, 8 + 45 * 3,
       8u << 20},
      {{"--kernel", kernel, "-o", output, "--lc", "03", "--dict", "0X10000"}, 3 + 9 * 2 + 45 * 2,
       0x10000},
      {{"--ker", kernel, "--out", output, "--dict=4096", "--lp", "4", "--pb", "0"}, 1 + 9 * 4,
       4096},
  };
  for (const auto& c : cases) {
    const Outcome result = mkloader(c.arguments);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<uint8_t> raw = test_support::read_file(out("a.bin"));
    // Keeps the header reads below inside the file, and asks for at least one packed byte after
    // the 13 of the header.
    ASSERT_LT(payload + 13, raw.size());
    EXPECT_EQ(raw[payload], c.properties) << c.arguments[2];
    // The top byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted
    // by 24 would not fit a signed int.
    EXPECT_EQ(raw[payload + 1] | raw[payload + 2] << 8 | raw[payload + 3] << 16 |
                  static_cast<uint32_t>(raw[payload + 4]) << 24,
              c.dictionary_size)
        << c.arguments[2];
  }
}

TEST_F(MkloaderCli, HelpListsEveryOptionWithItsDefaultAndBothLimits) {
  const Outcome result = mkloader({"--help"});
  EXPECT_EQ(result.status, 0);
  // Help that was asked for is a result and belongs on stdout; stderr stays empty.
  EXPECT_EQ(result.err, "");
  // The first text holds a line break and the indent after it, so it also fixes where that
  // paragraph wraps and the column in which it goes on.
  for (const char* text :
       {"--kernel FILE", "at most\n                      24772608 bytes", "--payload FILE",
        "-o, --output FILE", "may have at most 24772608 bytes", "--lc N", "0 to 8",
        "(default 1)", "--lp N", "(default 2)", "--pb N", "--dict BYTES", "4096 to 1610612736",
        "(default 8388608)", "--preset N", "(default 6)", "--end-marker", "(default: none)",
        "--no-size", "(default: size stated)", "-h, --help", "--name VALUE or --name=VALUE",
        "a leading 0 is decimal"}) {
    EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
  }
}

TEST_F(MkloaderCli, WritesTheBootImageAndTheRawImageAndPrintsTheMemoryMap) {
  const fs::path output = out("boot.elf");
  const Outcome result = mkloader({"--kernel", file("kernel", 5000, 0x42).string(), "-o",
                                   output.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(directory_entries(outputs_), (std::vector<std::string>{"boot.bin", "boot.elf"}));

  const uint32_t image_size = static_cast<uint32_t>(fs::file_size(out("boot.bin")));
  const uint32_t image_end = LOADER_LINK_ADDRESS + image_size;
  // Rounds up to the next multiple of 32: an end whose last byte is 0x05 moves to 0x20, and one
  // already at 0x20 stays.
  const uint32_t state_area = (image_end + 31) & ~31u;
  // 32 bytes of state area and 8192 more lie below STACK_TOP.
  const uint32_t stack_top = state_area + 32 + 8192;
  char expected[256];
  for (const auto& [name, value] : {std::pair{"IMAGE_END", image_end},
                                    std::pair{"STATE_AREA", state_area},
                                    std::pair{"STACK_TOP", stack_top}}) {
    // The name is padded to 22 columns, so the alignment of the printed map is checked along with
    // the value.
    std::snprintf(expected, sizeof expected, "%-22s0x%08x", name, value);
    EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
  }
  // lc 1 + lp 2: 7990 entries of 4 bytes from STACK_TOP.
  std::snprintf(expected, sizeof expected, "0x%08x to 0x%08x (lc 1, lp 2, pb 2)", stack_top,
                stack_top + 7990 * 4);
  EXPECT_NE(result.out.find(expected), std::string::npos) << result.out;
  // 5000 is 0x1388, so the second address is the first one past the unpacked kernel.
  EXPECT_NE(result.out.find("0x80060000 to 0x80061388 (5000 bytes)"), std::string::npos)
      << result.out;
}

TEST_F(MkloaderCli, TakesAPayloadAsItIsEvenWithAPropertiesByteTheLoaderRefuses) {
  std::vector<uint8_t> payload(40, 0);
  // The largest properties byte with valid parts is 8 + 9 * 4 + 45 * 4 = 224, or 0xE0, so 0xE1 is
  // the first value out of range.
  payload[0] = 0xE1;
  const Outcome result = mkloader({"--payload", file("bad.lzma", payload).string(), "-o",
                                   out("bad.elf").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<uint8_t> raw = test_support::read_file(out("bad.bin"));
  // The payload must be the very end of the raw image, unchanged and with nothing after it. The
  // byte is reported in the output, but the status stays 0.
  EXPECT_EQ(std::vector<uint8_t>(raw.end() - 40, raw.end()), payload);
  EXPECT_NE(result.out.find("refuses properties byte 0xe1"), std::string::npos) << result.out;
}

TEST_F(MkloaderCli, AFullDiskLeavesNoFileAndSaysSo) {
  // Room for the raw image (about 7 KB) but not for the boot image behind it.
  const auto run = test_support::run_program_on_small_filesystem(
      MKLOADER_PATH, {"--kernel", file("kernel", 100, 3).string(), "-o", out("boot.elf").string()},
      scratch_.path(), outputs_, 12 * 1024);
  if (!run) GTEST_SKIP() << "no private mount namespace on this machine (unshare -m, -Urm)";
  EXPECT_EQ(run->outcome.status, 1) << run->outcome.err;
  EXPECT_NE(run->outcome.err.find("No space left on device"), std::string::npos)
      << run->outcome.err;
  EXPECT_EQ(one_line(run->outcome.err), "");
  // The small filesystem is mounted privately for the run, so its remaining entries are taken from
  // the result and not listed through outputs_.
  EXPECT_EQ(run->left, std::vector<std::string>{});
}

TEST_F(MkloaderCli, ASignalMidRunLeavesNoFile) {
  // Packing eight random megabytes takes seconds: the signal comes while the outputs' temporary
  // files exist.
  const fs::path kernel = file("kernel", random_bytes(8 << 20, 3));
  fs::create_directory(scratch_ / "tmp");
  const char* tmpdir = getenv("TMPDIR");
  // Copied into a string before setenv, which may invalidate the pointer from getenv. The optional
  // tells a variable that was not set from one set to an empty value.
  const std::optional<std::string> outer_tmpdir =
      tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
  // The child inherits the environment, so temporary files it puts under TMPDIR land in a
  // directory that this test can list.
  ASSERT_EQ(setenv("TMPDIR", (scratch_ / "tmp").c_str(), 1), 0);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal_number));
    const Outcome result = test_support::run_program_and_signal(
        MKLOADER_PATH, {"--kernel", kernel.string(), "-o", out("boot.elf").string()},
        scratch_.path(), outputs_, signal_number);
    // The process must end by the signal itself, as a shell or make expects of an interrupted
    // program; cleaning up and then leaving with an ordinary exit status would not match.
    EXPECT_EQ(result.signal, signal_number) << result.status << " " << result.err;
    EXPECT_EQ(directory_entries(outputs_), std::vector<std::string>{});
    EXPECT_EQ(directory_entries(scratch_ / "tmp"), std::vector<std::string>{});
  }
  // Later tests in this process would otherwise inherit a path inside this test's scratch
  // directory. The checks in the loop are EXPECTs, which don't return, so a failed one still gets
  // here.
  if (outer_tmpdir) {
    setenv("TMPDIR", outer_tmpdir->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

}  // namespace
