// mkloader: makes a boot image from a kernel (packed here with liblzma) or from a ready
// LZMA-alone payload (taken as it is, damaged or not), then prints the memory map it made.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "boot/memory_map.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"
#include "tools/mkloader/boot_elf.hpp"
#include "tools/mkloader/loader_link.hpp"
#include "tools/mkloader/memory_map_report.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char USAGE[] =
    "usage: mkloader (--kernel FILE | --payload FILE) -o OUT.elf [options]\n"
    "\n"
    "Makes the boot image OUT.elf (an ELF32 big-endian MIPS executable the firmware loads at\n"
    "0x80060000) and, beside it, the raw image OUT.bin. Prints the memory map it made.\n"
    "\n"
    "  --kernel FILE     the raw kernel, packed here as an LZMA-alone stream\n"
    "                    (at most 24772608 bytes: it must end below 0x81800000)\n"
    "  --payload FILE    a ready LZMA-alone stream, used as it is (at least 13 bytes)\n"
    "  -o, --output FILE the boot image to write; the raw image goes to FILE with .bin\n"
    "\n"
    "Packing options (with --kernel):\n"
    "  --lc N            literal context bits, 0 to 8           (default 1)\n"
    "  --lp N            literal position bits, 0 to 4          (default 2)\n"
    "  --pb N            position bits, 0 to 4                  (default 2)\n"
    "  --dict BYTES      dictionary size, at least 4096         (default 0x800000, 8 MiB)\n"
    "  --preset N        liblzma preset 0 to 9 for the match finder (default 6)\n"
    "  --end-marker      end the stream with an end marker      (default: none)\n"
    "  --no-size         state no size in the header (all eight bytes 0xFF); implies\n"
    "                    --end-marker                           (default: size stated)\n"
    "  -h, --help        this text\n"
    "\n"
    "Numbers take C notation (0x for hexadecimal). Exit status: 0 written, 1 refused or\n"
    "failed (no output file is left), 2 usage error.\n";

struct Options {
  std::optional<fs::path> kernel;
  std::optional<fs::path> payload;
  std::optional<fs::path> output;
  LzmaAloneOptions packing;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "mkloader: %s\n%s", message.c_str(), USAGE);
  std::exit(2);
}

[[noreturn]] void refuse(const std::string& message) {
  std::fprintf(stderr, "mkloader: %s\n", message.c_str());
  std::exit(1);
}

uint32_t parse_number(const char* option, const char* text, uint32_t low, uint32_t high) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < low ||
      value > high) {
    usage_error(std::string(option) + " takes a number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + text + "'");
  }
  return static_cast<uint32_t>(value);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        usage_error(option + " needs a value");
      }
      return argv[++i];
    };
    if (option == "-h" || option == "--help") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    } else if (option == "--kernel") {
      options.kernel = value();
    } else if (option == "--payload") {
      options.payload = value();
    } else if (option == "-o" || option == "--output") {
      options.output = value();
    } else if (option == "--lc") {
      options.packing.lc = parse_number("--lc", value(), 0, 8);
    } else if (option == "--lp") {
      options.packing.lp = parse_number("--lp", value(), 0, 4);
    } else if (option == "--pb") {
      options.packing.pb = parse_number("--pb", value(), 0, 4);
    } else if (option == "--dict") {
      options.packing.dictionary_size = parse_number("--dict", value(), 4096, 0xFFFFFFFF);
    } else if (option == "--preset") {
      options.packing.preset = parse_number("--preset", value(), 0, 9);
    } else if (option == "--end-marker") {
      options.packing.end_marker = true;
    } else if (option == "--no-size") {
      options.packing.state_size = false;
      options.packing.end_marker = true;
    } else {
      usage_error("unknown option " + option);
    }
  }
  if (options.kernel.has_value() == options.payload.has_value()) {
    usage_error("give exactly one of --kernel and --payload");
  }
  if (!options.output) {
    usage_error("give the output file with -o");
  }
  return options;
}

std::vector<uint8_t> read_input(const fs::path& path, uint64_t limit, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    refuse(std::string("cannot read ") + what + " " + path.string() + ": " + std::strerror(errno));
  }
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    refuse("cannot read " + std::string(what) + " " + path.string());
  }
  if (bytes.empty()) {
    refuse(path.string() + ": the " + what + " is empty");
  }
  if (bytes.size() > limit) {
    refuse(path.string() + ": the " + what + " has " + std::to_string(bytes.size()) +
           " bytes; at most " + std::to_string(limit) + " fit");
  }
  return bytes;
}

// Writes through a temporary beside the target, so a failure leaves no partial file.
void write_output(const fs::path& path, const std::vector<uint8_t>& bytes) {
  const fs::path temporary = path.string() + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      std::error_code ignored;
      fs::remove(temporary, ignored);
      refuse("cannot write " + path.string());
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    fs::remove(temporary, error);
    refuse("cannot write " + path.string());
  }
}

fs::path raw_image_path(const fs::path& elf) {
  fs::path raw = elf;
  return raw.extension() == ".elf" ? raw.replace_extension(".bin") : fs::path(elf.string() + ".bin");
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  const fs::path& input = options.kernel ? *options.kernel : *options.payload;
  const fs::path raw_path = raw_image_path(*options.output);
  for (const fs::path& output : {*options.output, raw_path}) {
    std::error_code ignored;
    if (fs::equivalent(input, output, ignored)) {
      refuse(output.string() + " would overwrite the input " + input.string());
    }
  }

  std::vector<uint8_t> payload;
  std::string packed_note;
  if (options.kernel) {
    const std::vector<uint8_t> kernel = read_input(*options.kernel, KERNEL_REGION_SIZE, "kernel");
    try {
      payload = lzma_alone_pack(kernel, options.packing);
    } catch (const std::exception& error) {
      refuse(std::string("packing failed: ") + error.what());
    }
    packed_note = "kernel " + options.kernel->string() + ": " + std::to_string(kernel.size()) +
                  " bytes packed into " + std::to_string(payload.size()) + "\n";
  } else {
    payload = read_input(*options.payload, KERNEL_REGION_SIZE, "payload");
    if (payload.size() < mkloader::LZMA_HEADER_SIZE) {
      refuse(options.payload->string() + ": the payload has " + std::to_string(payload.size()) +
             " bytes, fewer than its 13-byte header");
    }
  }

  mkloader::LinkedImage image;
  try {
    image = mkloader::link_loader(payload, mkloader::LoaderToolchain::from_build());
  } catch (const std::exception& error) {
    refuse(std::string("linking the loader failed: ") + error.what());
  }
  const std::vector<uint8_t> elf = mkloader::make_boot_elf(image.raw_image);
  write_output(raw_path, image.raw_image);
  write_output(*options.output, elf);

  std::printf("%swrote %s (%zu bytes) and the raw image %s (%zu bytes)\n%s", packed_note.c_str(),
              options.output->c_str(), elf.size(), raw_path.c_str(), image.raw_image.size(),
              mkloader::describe_memory_map(image, mkloader::read_payload_header(payload)).c_str());
  return 0;
}
