#include "tools/board-emu/command_line.hpp"

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace board {
namespace {

// A value in C notation: decimal, 0x hexadecimal or 0 octal, the whole text and nothing else.
std::optional<uint64_t> parse_number(std::string_view text, uint64_t maximum) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(copy.c_str(), &end, 0);
  if (errno != 0 || end != copy.c_str() + copy.size() || value > maximum) return std::nullopt;
  return value;
}

std::optional<MemoryDump> parse_dump(std::string_view text) {
  const size_t first = text.find(':');
  const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos || second + 1 >= text.size()) return std::nullopt;
  const auto address = parse_number(text.substr(0, first), UINT32_MAX);
  const auto length = parse_number(text.substr(first + 1, second - first - 1), UINT32_MAX);
  if (!address || !length || *length == 0) return std::nullopt;
  return MemoryDump{static_cast<uint32_t>(*address), static_cast<uint32_t>(*length),
                    std::string(text.substr(second + 1))};
}

}  // namespace

std::optional<CommandLine> parse_command_line(std::span<const std::string_view> arguments,
                                              std::string* error) {
  CommandLine line;
  auto fail = [&](std::string why) -> std::optional<CommandLine> {
    *error = std::move(why);
    return std::nullopt;
  };

  // Options that take a value: what to do with it, and the largest value allowed.
  struct ValueOption {
    std::string_view name;
    uint64_t maximum;
    std::function<void(uint64_t)> apply;
  };
  Options& options = line.options;
  const ValueOption value_options[] = {
      {"--a0", UINT32_MAX, [&](uint64_t v) { options.a[0] = static_cast<uint32_t>(v); }},
      {"--a1", UINT32_MAX, [&](uint64_t v) { options.a[1] = static_cast<uint32_t>(v); }},
      {"--a2", UINT32_MAX, [&](uint64_t v) { options.a[2] = static_cast<uint32_t>(v); }},
      {"--a3", UINT32_MAX, [&](uint64_t v) { options.a[3] = static_cast<uint32_t>(v); }},
      {"--status", UINT32_MAX, [&](uint64_t v) { options.status = static_cast<uint32_t>(v); }},
      {"--load-at", UINT32_MAX, [&](uint64_t v) { options.load_at = static_cast<uint32_t>(v); }},
      {"--ram", 384, [&](uint64_t v) { options.ram_mib = static_cast<uint32_t>(v); }},
      {"--fill", 0xFF, [&](uint64_t v) { options.fill = static_cast<uint8_t>(v); }},
      {"--uart-busy", UINT32_MAX, [&](uint64_t v) { options.uart_busy = static_cast<uint32_t>(v); }},
      {"--max-instructions", UINT64_MAX, [&](uint64_t v) { options.max_instructions = v; }},
  };

  for (size_t index = 0; index < arguments.size(); ++index) {
    std::string_view argument = arguments[index];
    if (argument == "--help" || argument == "-h") {
      line.help = true;
      return line;
    }
    if (argument.size() < 2 || argument.substr(0, 2) != "--") {
      if (argument.size() > 1 && argument[0] == '-') return fail("unknown option " + std::string(argument));
      if (!line.image.empty()) return fail("more than one image: " + line.image + " and " + std::string(argument));
      line.image = std::string(argument);
      continue;
    }
    if (argument == "--run-kernel") {
      options.run_kernel = true;
      continue;
    }
    if (argument == "--no-count") {
      options.count_instructions = false;
      continue;
    }
    if (argument == "--trace-cache") {
      line.full_trace = true;
      continue;
    }
    if (argument == "--profile") {
      line.profile = true;
      continue;
    }

    // --name VALUE or --name=VALUE
    std::string_view name = argument;
    std::optional<std::string_view> value;
    if (const size_t equals = argument.find('='); equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    auto take_value = [&]() -> std::optional<std::string_view> {
      if (value) return value;
      if (index + 1 >= arguments.size()) return std::nullopt;
      return arguments[++index];
    };

    if (name == "--dump" || name == "--json" || name == "--symbols") {
      const auto text = take_value();
      if (!text || text->empty()) return fail(std::string(name) + " needs a value");
      if (name == "--json") {
        line.json_path = std::string(*text);
        continue;
      }
      if (name == "--symbols") {
        line.symbol_files.emplace_back(*text);
        continue;
      }
      const auto dump = parse_dump(*text);
      if (!dump) return fail("--dump wants ADDRESS:LENGTH:FILE with a length above 0, not " + std::string(*text));
      line.dumps.push_back(*dump);
      continue;
    }
    const ValueOption* option = nullptr;
    for (const ValueOption& candidate : value_options) {
      if (candidate.name == name) option = &candidate;
    }
    if (!option) return fail("unknown option " + std::string(name));
    const auto text = take_value();
    if (!text) return fail(std::string(name) + " needs a value");
    const auto number = parse_number(*text, option->maximum);
    if (!number) {
      return fail(std::string(name) + ": " + std::string(*text) + " is not a number from 0 to " +
                  std::to_string(option->maximum));
    }
    option->apply(*number);
  }

  if (line.image.empty()) return fail("no image given");
  if (options.ram_mib == 0) return fail("--ram: at least 1 MiB");
  if (options.max_instructions && !options.count_instructions) {
    return fail("--max-instructions needs the instruction count (drop --no-count)");
  }
  if (line.profile && !options.count_instructions) {
    return fail("--profile needs the instruction count (drop --no-count)");
  }
  if (!line.symbol_files.empty() && !line.profile) return fail("--symbols needs --profile");
  return line;
}

std::string usage_text() {
  return R"(Usage: board-emu [options] IMAGE.elf

Runs IMAGE.elf on an emulated AR7XXX/AR9XXX board: a big-endian MIPS32r2 core (24Kc) in
kernel mode, RAM at 0x80000000 (KSEG0), and the console UART at 0xB8020000. The firmware
copies every PT_LOAD segment of the ELF32 big-endian MIPS executable to its address and
jumps to the entry point. Console bytes go to standard output as they arrive; the report
goes to standard error.

The run stops at the kernel hand-off (execution arriving at 0x80060000 again after the
start), at an idle loop (a branch to itself), when the instruction budget runs out, or at
a fault (unmapped access, a UART access other than a 32-bit THR/LSR access, or any
processor exception).

Options (values in C notation: 0x prefix for hexadecimal):
  --a0 VALUE ... --a3 VALUE  registers a0 to a3 at entry
                             (defaults 0x12345678 0x87654321 0xa5c3e1f0 0x0badf00d)
  --status VALUE             CP0 Status at entry (default 0x0040ff00: BEV, IM7-IM0 set,
                             IE/EXL/ERL clear)
  --load-at ADDRESS          place the image there instead of at its own address; the
                             entry point moves with it (default: the ELF's addresses)
  --ram MIB                  RAM size in MiB, 1 to 384 (default 64)
  --fill BYTE                what RAM not loaded by the firmware holds (default 0xa5)
  --uart-busy N              LSR reports "not ready" for N reads before each "ready"
                             (default 0: always ready)
  --max-instructions N       stop after N instructions (default: no budget)
  --run-kernel               after the hand-off, run on until the kernel idles
  --no-count                 do not count instructions (no budget then)
  --dump ADDRESS:LENGTH:FILE after the run, write LENGTH bytes of RAM from ADDRESS to
                             FILE (repeatable)
  --trace-cache              list every CACHE and SYNC event, not only the summary
  --json FILE                write the whole report to FILE as JSON (the event list
                             too with --trace-cache)
  --profile                  after the report, where the instructions up to the kernel
                             hand-off went: by function, then the 30 hottest blocks
                             (a block is counted to the symbol that holds its first
                             instruction; names come from IMAGE.elf and --symbols)
  --symbols FILE.elf         take names for the profile from FILE.elf's symbol table
                             too (repeatable); for a boot image, the loader's link with
                             an empty payload (build/target/bin/loader-link-check.elf)
                             has the loader's functions at the addresses they run at
  --help                     this text

Registers at entry: a0-a3 and Status as above, sp 16 bytes below the top of RAM, all
others 0.

Exit status:
  0  the kernel hand-off (with --run-kernel: the kernel idled)
  1  an idle loop before any hand-off (the loader halted)
  2  a usage or ELF error; nothing was run
  3  a fault or processor exception
  4  the instruction budget ran out
)";
}

int exit_status(Stop stop) {
  switch (stop) {
    case Stop::kernel_handoff:
    case Stop::kernel_idle:
      return 0;
    case Stop::loader_idle:
      return 1;
    case Stop::fault:
      return 3;
    case Stop::instruction_budget:
      return 4;
  }
  return 3;
}

}  // namespace board
