// mkloader: makes a boot image from a kernel (packed here with liblzma) or from a ready
// LZMA-alone payload (taken as it is, damaged or not), then prints the memory map it made.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "boot/memory_map.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"
#include "tools/mkloader/boot_elf.hpp"
#include "tools/mkloader/loader_link.hpp"
#include "tools/mkloader/memory_map_report.hpp"
#include "tools/tool-support/command_options.hpp"
#include "tools/tool-support/input_file.hpp"
#include "tools/tool-support/output_files.hpp"
#include "tools/tool-support/text_format.hpp"

namespace fs = std::filesystem;

namespace {

// "  --name ARG          what it does                                  (default)"
std::string option_line(const char* name, const std::string& what, const std::string& fallback) {
  // An empty fallback drops the third column, so such a line doesn't end in padding. The widths
  // are minimums: a longer name or description isn't cut but pushes the rest of its line to the
  // right.
  if (fallback.empty()) return format_text("  %-18s  %s\n", name, what.c_str());
  return format_text("  %-18s  %-44s  %s\n", name, what.c_str(), fallback.c_str());
}

// Takes the limits from the constants parse_options checks against, and the defaults from a
// freshly made LzmaAloneOptions, the same starting point parse_options has. A changed limit or
// default therefore shows up here without an edit to the text.
std::string usage() {
  const LzmaAloneOptions defaults;
  auto bits = [](const char* what, uint32_t maximum) {
    return format_text("%s, 0 to %u", what, maximum);
  };
  auto by_default = [](uint32_t value) { return format_text("(default %u)", value); };
  // The arguments after the text fill its eight placeholders strictly in order, which is why the
  // two addresses are passed more than once. Moving a sentence that holds a number means moving
  // its argument too.
  return format_text(
             "usage: mkloader (--kernel FILE | --payload FILE) -o OUT.elf [options]\n"
             "\n"
             "Makes the boot image OUT.elf (an ELF32 big-endian MIPS executable the firmware\n"
             "loads at 0x%08x) and, beside it, the raw image OUT.bin (FILE.bin for an\n"
             "output FILE not ending in .elf). Prints the memory map it made.\n"
             "\n"
             "  --kernel FILE       the raw kernel, packed here as an LZMA-alone stream; at most\n"
             "                      %u bytes: it is unpacked at 0x%08x and must end\n"
             "                      at or below 0x%08x\n"
             "  --payload FILE      a ready LZMA-alone stream, used as it is (at least %u bytes)\n"
             "  -o, --output FILE   the boot image to write; the raw image goes beside it\n"
             "\n"
             "The raw image, the loader's code and strings (a few KB) followed by the payload,\n"
             "may have at most %u bytes as well: the start-up copies it forward from\n"
             "0x%08x to 0x%08x and must not overwrite what it has still to read. A\n"
             "payload, or a packed kernel, that would make it larger is refused.\n"
             "\n"
             "Packing options (with --kernel only):\n",
             KERNEL_LOAD_ADDRESS, KERNEL_REGION_SIZE, KERNEL_LOAD_ADDRESS, LOADER_LINK_ADDRESS,
             mkloader::LZMA_HEADER_SIZE, mkloader::RAW_IMAGE_LIMIT, KERNEL_LOAD_ADDRESS,
             LOADER_LINK_ADDRESS) +
         option_line("--lc N", bits("literal context bits", LZMA_ALONE_LC_MAX),
                     by_default(defaults.lc)) +
         option_line("--lp N", bits("literal position bits", LZMA_ALONE_LP_MAX),
                     by_default(defaults.lp)) +
         option_line("--pb N", bits("position bits", LZMA_ALONE_PB_MAX), by_default(defaults.pb)) +
         option_line("--dict BYTES",
                     format_text("dictionary size, %u to %u", LZMA_ALONE_DICTIONARY_SIZE_MIN,
                                 LZMA_ALONE_DICTIONARY_SIZE_MAX),
                     by_default(defaults.dictionary_size)) +
         option_line("--preset N",
                     bits("liblzma preset of the match finder", LZMA_ALONE_PRESET_MAX),
                     by_default(defaults.preset)) +
         option_line("--end-marker", "end the stream with an end marker", "(default: none)") +
         option_line("--no-size", "state no size in the header (eight bytes", "") +
         option_line("", "0xFF); implies --end-marker", "(default: size stated)") +
         option_line("-h, --help", "this text", "") +
         "\n"
         "Values go as --name VALUE or --name=VALUE. Numbers are decimal, or hexadecimal after\n"
         "0x; a leading 0 is decimal. Exit status: 0 written, 1 refused or failed (no output\n"
         "file is left), 2 usage error.\n";
}

// What parse_options hands on: exactly one of kernel and payload is set, and output is set.
// packing keeps its defaults for whatever the command line doesn't mention.
struct Options {
  std::optional<fs::path> kernel;
  std::optional<fs::path> payload;
  std::optional<fs::path> output;
  LzmaAloneOptions packing;
  const char* packing_option = nullptr;  // the first packing option given
};

// Never returning lets callers use a value right after its check. std::exit doesn't run the
// destructors of local objects, so this belongs to parse_options, which is done before
// make_boot_image creates its OutputFiles.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "mkloader: %s (mkloader --help lists the options)\n", message.c_str());
  std::exit(2);
}

// Returns the exit status instead of exiting, so that "return refuse(...)" leaves the caller
// normally and its local objects, the OutputFiles among them, are destroyed.
int refuse(const std::string& message) {
  std::fprintf(stderr, "mkloader: %s\n", message.c_str());
  return 1;
}

// The codes start above every single-character value, so none can be mistaken for the 'o' and 'h'
// that share the switch in parse_options.
enum OptionCode : int { KERNEL = 256, PAYLOAD, LC, LP, PB, DICT, PRESET, END_MARKER, NO_SIZE };

// With a null flag getopt_long returns the last member as its result; --output and --help return
// their short letters and so share a case with them. The all-zero entry ends the table for
// getopt_long and for the loops behind describe_option_error.
constexpr option LONG_OPTIONS[] = {
    {"kernel", required_argument, nullptr, KERNEL},
    {"payload", required_argument, nullptr, PAYLOAD},
    {"output", required_argument, nullptr, 'o'},
    {"lc", required_argument, nullptr, LC},
    {"lp", required_argument, nullptr, LP},
    {"pb", required_argument, nullptr, PB},
    {"dict", required_argument, nullptr, DICT},
    {"preset", required_argument, nullptr, PRESET},
    {"end-marker", no_argument, nullptr, END_MARKER},
    {"no-size", no_argument, nullptr, NO_SIZE},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Collects the options first and checks how they combine only after the loop, so their order
// doesn't matter. An option given twice keeps its last value. --help exits as soon as it is
// reached, even with required options absent, but a mistake before it is reported first.
Options parse_options(int argc, char** argv) {
  Options options;
  // Silences getopt_long's own messages; describe_option_error words them instead.
  opterr = 0;
  int code;
  // The leading ':' makes getopt_long return ':' for a missing value and '?' for other mistakes, a
  // difference describe_option_error relies on.
  while ((code = getopt_long(argc, argv, ":o:h", LONG_OPTIONS, nullptr)) != -1) {
    // Reads the global optarg, so it must run while the option it names is the current one. The
    // cast loses nothing, because an accepted value is at most high, itself a uint32_t.
    auto packing_number = [&](const char* name, uint32_t low, uint32_t high) {
      if (!options.packing_option) options.packing_option = name;
      std::string error;
      const auto value = parse_option_number(name, optarg, low, high, &error);
      if (!value) usage_error(error);
      return static_cast<uint32_t>(*value);
    };
    switch (code) {
      case 'h':
        std::fputs(usage().c_str(), stdout);
        std::exit(0);
      case KERNEL:
        options.kernel = optarg;
        break;
      case PAYLOAD:
        options.payload = optarg;
        break;
      case 'o':
        options.output = optarg;
        break;
      case LC:
        options.packing.lc = packing_number("--lc", 0, LZMA_ALONE_LC_MAX);
        break;
      case LP:
        options.packing.lp = packing_number("--lp", 0, LZMA_ALONE_LP_MAX);
        break;
      case PB:
        options.packing.pb = packing_number("--pb", 0, LZMA_ALONE_PB_MAX);
        break;
      case DICT:
        options.packing.dictionary_size = packing_number(
            "--dict", LZMA_ALONE_DICTIONARY_SIZE_MIN, LZMA_ALONE_DICTIONARY_SIZE_MAX);
        break;
      case PRESET:
        options.packing.preset = packing_number("--preset", 0, LZMA_ALONE_PRESET_MAX);
        break;
      case END_MARKER:
        if (!options.packing_option) options.packing_option = "--end-marker";
        options.packing.end_marker = true;
        break;
      case NO_SIZE:
        if (!options.packing_option) options.packing_option = "--no-size";
        options.packing.state_size = false;
        // With no size in the header, only the marker tells a decoder where the stream ends. No
        // option clears end_marker again, so the pair holds in whatever order the options come.
        options.packing.end_marker = true;
        break;
      default:
        usage_error(describe_option_error(code, argv, LONG_OPTIONS));
    }
  }
  // getopt_long leaves arguments that are no options from optind on; the first of them is enough
  // for the message.
  if (optind < argc) usage_error(std::string("unexpected argument '") + argv[optind] + "'");
  // The two are equal when both are given and when neither is, so one comparison refuses both
  // cases.
  if (options.kernel.has_value() == options.payload.has_value()) {
    usage_error("give exactly one of --kernel and --payload");
  }
  // Packing options would have no effect on a ready payload, so they are refused rather than
  // ignored: "--payload p.lzma --lc 3" ends with a message naming --lc.
  if (options.payload && options.packing_option) {
    usage_error(std::string(options.packing_option) +
                " packs a kernel; a payload given with --payload is used as it is");
  }
  if (!options.output) usage_error("give the boot image to write with -o");
  return options;
}

// "out/boot.elf" gives "out/boot.bin", while "boot.img" gives "boot.img.bin" and "boot" gives
// "boot.bin". The comparison is case-sensitive, so "BOOT.ELF" gives "BOOT.ELF.bin". The result
// always differs from the ELF path.
fs::path raw_image_path(const fs::path& elf) {
  fs::path raw = elf;
  return raw.extension() == ".elf" ? raw.replace_extension(".bin")
                                   : fs::path(elf.string() + ".bin");
}

// Goes from the cheap refusals to the costly work: path clashes, the loader's size, the outputs,
// then reading, packing and linking. Returns the exit status, 0 only after both files are
// committed.
int make_boot_image(const Options& options) {
  // Relies on parse_options having let through exactly one of the two inputs.
  const fs::path& input = options.kernel ? *options.kernel : *options.payload;
  const fs::path& elf_path = *options.output;
  const fs::path raw_path = raw_image_path(elf_path);
  // The raw image's name is derived, so it can hit the input unnoticed: "--kernel vmlinux.bin -o
  // vmlinux.elf" would write over vmlinux.bin. equivalent compares the files themselves, so
  // another spelling or a link is caught too; a target that doesn't exist yet counts as different.
  for (const fs::path& target : {elf_path, raw_path}) {
    std::error_code ignored;
    if (fs::equivalent(input, target, ignored)) {
      return refuse(target.string() + " would overwrite the input " + input.string());
    }
  }

  // The loader's own part of the raw image fixes how much payload fits, so that an input is
  // judged before it is read.
  mkloader::LoaderToolchain toolchain;
  // Set inside the try; the catch returns, so it has a value wherever it is used below.
  uint32_t loader_size;
  try {
    toolchain = mkloader::LoaderToolchain::from_build();
    loader_size = mkloader::loader_part_size(toolchain);
  } catch (const std::exception& failure) {
    return refuse(std::string("linking the loader failed: ") + failure.what());
  }
  // What the loader leaves of the raw image. It bounds a ready payload while it is read and a
  // packed kernel once its packed size is known.
  const InputLimit payload_limit{
      mkloader::RAW_IMAGE_LIMIT - loader_size,
      format_text("(with the loader's %u bytes the raw image may have at most %u: the "
                  "start-up copies it forward from 0x%08x to 0x%08x and must not overwrite "
                  "what it has still to read)",
                  loader_size, mkloader::RAW_IMAGE_LIMIT, KERNEL_LOAD_ADDRESS,
                  LOADER_LINK_ADDRESS)};

  std::string error;
  // Both targets are added before the input is read, so one that is refused ends the run before
  // any packing is done.
  OutputFiles outputs;
  const auto raw_output = outputs.add(raw_path, &error);
  if (!raw_output) return refuse(error);
  const auto elf_output = outputs.add(elf_path, &error);
  if (!elf_output) return refuse(error);

  std::vector<uint8_t> payload;
  std::string packed_note;
  if (options.kernel) {
    // This bounds the kernel's unpacked size; its packed size has to meet payload_limit as well,
    // so a kernel can pass here and still be refused below.
    const InputLimit kernel_limit{
        KERNEL_REGION_SIZE, format_text("(it is unpacked at 0x%08x and must end at or below "
                                        "0x%08x)",
                                        KERNEL_LOAD_ADDRESS, LOADER_LINK_ADDRESS)};
    const auto kernel = read_input_file(input, "kernel", kernel_limit, &error);
    if (!kernel) return refuse(error);
    try {
      payload = lzma_alone_pack(*kernel, options.packing);
    } catch (const std::exception& failure) {
      return refuse(input.string() + ": packing the kernel failed: " + failure.what());
    }
    // How far a kernel shrinks is known only after packing. A payload of exactly the limit is
    // accepted.
    if (payload.size() > payload_limit.bytes) {
      return refuse(format_text("%s: the kernel packs into %zu bytes; at most %llu fit %s",
                                input.c_str(), payload.size(),
                                static_cast<unsigned long long>(payload_limit.bytes),
                                payload_limit.reason.c_str()));
    }
    packed_note = format_text("kernel %s: %zu bytes packed into %zu\n", input.c_str(),
                              kernel->size(), payload.size());
  } else {
    auto read = read_input_file(input, "payload", payload_limit, &error);
    if (!read) return refuse(error);
    payload = std::move(*read);
    // Only the length is checked, since damaged payloads are accepted on purpose. The header must
    // be there in full because the memory map printed at the end is described from it.
    if (payload.size() < mkloader::LZMA_HEADER_SIZE) {
      return refuse(format_text("%s: the payload has %zu bytes, fewer than its %u-byte header",
                                input.c_str(), payload.size(), mkloader::LZMA_HEADER_SIZE));
    }
  }

  mkloader::LinkedImage image;
  std::vector<uint8_t> elf;
  try {
    image = mkloader::link_loader(payload, toolchain);
    elf = mkloader::make_boot_elf(image.raw_image);
  } catch (const std::exception& failure) {
    return refuse(std::string("linking the loader failed: ") + failure.what());
  }
  // The || chain stops at the first failure, so commit is reached only when both writes succeeded,
  // and error holds the message of the step that failed.
  if (!outputs.write(*raw_output, image.raw_image, &error) ||
      !outputs.write(*elf_output, elf, &error) || !outputs.commit(&error)) {
    return refuse(error);
  }

  // Printed after the commit, so the report speaks only of files that were written. packed_note is
  // empty for a ready payload.
  std::printf("%swrote %s (%zu bytes) and the raw image %s (%zu bytes)\n%s", packed_note.c_str(),
              elf_path.c_str(), elf.size(), raw_path.c_str(), image.raw_image.size(),
              mkloader::describe_memory_map(image, mkloader::read_payload_header(payload)).c_str());
  return 0;
}

}  // namespace

// parse_options stays outside the try because it ends the program itself on a usage error.
// Catching the rest here gives status 1 and makes sure the stack is unwound, which an uncaught
// exception doesn't guarantee.
int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  try {
    return make_boot_image(options);
  } catch (const std::exception& failure) {
    return refuse(failure.what());
  }
}
