/*
 * Turns the program's arguments into a CommandLine: the board's Options plus what the program
 * itself acts on, such as the image path, dumps, JSON file and symbol files. getopt_long does the
 * scanning; plain switches and file options have cases of their own, while numeric options share
 * one table of ranges and setters. Rules that span several options are checked after the scan, so
 * they hold whatever the order of the arguments. The first refusal ends the parse with nullopt and
 * a reason in *error. The help text and the mapping from a run's stop to the exit status it
 * promises are kept here too.
 */
#include "tools/board-emu/command_line.hpp"

#include <getopt.h>

#include <functional>

#include "tools/board-emu/board_hardware.hpp"
#include "tools/tool-support/command_options.hpp"
#include "tools/tool-support/text_format.hpp"

namespace board {
namespace {

// Splits at the first two colons only, so the file name may hold more of them:
// "0x80060000:16:out:1" gives address 0x80060000, length 16 and file "out:1". Whether the range
// lies in RAM is not judged here, since that depends on --ram, which may come later.
std::optional<MemoryDump> parse_dump(std::string_view text) {
  const size_t first = text.find(':');
  // A missing first colon passes npos on, so the one test below catches either colon missing.
  const size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos || second + 1 >= text.size()) return std::nullopt;
  const auto address = parse_number_text(text.substr(0, first));
  const auto length = parse_number_text(text.substr(first + 1, second - first - 1));
  // The 32-bit limits come before the narrowing casts: a length of 0x100000000 would otherwise
  // turn into 0.
  if (!address || !length || *address > UINT32_MAX || *length > UINT32_MAX || *length == 0) {
    return std::nullopt;
  }
  return MemoryDump{static_cast<uint32_t>(*address), static_cast<uint32_t>(*length),
                    std::string(text.substr(second + 1))};
}

// Codes for the long options start at 256, above every character getopt_long can return ('h', ':'
// and '?'). first_value must stay last: it and the codes after it stand for rows of value_options.
enum OptionCode : int {
  run_kernel = 256,
  no_count,
  trace_cache,
  dump,
  json,
  profile,
  symbols,
  first_value
};

}  // namespace

std::optional<CommandLine> parse_command_line(std::span<const std::string_view> arguments,
                                              std::string* error) {
  CommandLine line;
  Options& options = line.options;
  // Options has no budget of its own, so the program's default is set before the scan, and
  // --max-instructions replaces it.
  options.max_instructions = default_instruction_budget;
  auto fail = [&](std::string why) -> std::optional<CommandLine> {
    *error = std::move(why);
    return std::nullopt;
  };

  // Options that take a number: its range and what to do with it.
  struct ValueOption {
    const char* name;
    uint64_t minimum, maximum;
    std::function<void(uint64_t)> apply;
  };
  bool budget_given = false;
  // A row's position sets its getopt code, so rows can be added or moved freely. The setters
  // capture this call's locals by reference and run only on a value that passed the row's range,
  // which is what makes their casts lossless.
  const ValueOption value_options[] = {
      {"a0", 0, UINT32_MAX, [&](uint64_t v) { options.a[0] = static_cast<uint32_t>(v); }},
      {"a1", 0, UINT32_MAX, [&](uint64_t v) { options.a[1] = static_cast<uint32_t>(v); }},
      {"a2", 0, UINT32_MAX, [&](uint64_t v) { options.a[2] = static_cast<uint32_t>(v); }},
      {"a3", 0, UINT32_MAX, [&](uint64_t v) { options.a[3] = static_cast<uint32_t>(v); }},
      {"status", 0, UINT32_MAX, [&](uint64_t v) { options.status = static_cast<uint32_t>(v); }},
      {"load-at", 0, UINT32_MAX, [&](uint64_t v) { options.load_at = static_cast<uint32_t>(v); }},
      {"ram", 1, uint64_t{BOARD_RAM_MAX_MIB}, [&](uint64_t v) { options.ram_mib = static_cast<uint32_t>(v); }},
      {"fill", 0, 0xFF, [&](uint64_t v) { options.fill = static_cast<uint8_t>(v); }},
      {"uart-busy", 0, UINT32_MAX,
       [&](uint64_t v) { options.uart_busy = static_cast<uint32_t>(v); }},
      {"max-instructions", 0, UINT64_MAX,
       [&](uint64_t v) {
         budget_given = true;
         // 0 lifts the budget, yet still counts as given; the --no-count check therefore looks at
         // both the flag and the value.
         options.max_instructions = v ? std::optional<uint64_t>(v) : std::nullopt;
       }},
  };

  std::vector<option> long_options = {
      {"run-kernel", no_argument, nullptr, run_kernel},
      {"no-count", no_argument, nullptr, no_count},
      {"trace-cache", no_argument, nullptr, trace_cache},
      {"dump", required_argument, nullptr, dump},
      {"json", required_argument, nullptr, json},
      {"profile", no_argument, nullptr, profile},
      {"symbols", required_argument, nullptr, symbols},
      {"help", no_argument, nullptr, 'h'},
  };
  // With first_value at 263, "ram" in row 6 gets code 269, and the default case below subtracts
  // 263 to find row 6 again.
  for (size_t index = 0; index < std::size(value_options); ++index) {
    long_options.push_back({value_options[index].name, required_argument, nullptr,
                            first_value + static_cast<int>(index)});
  }
  // getopt_long finds the end of the table by this all-zero entry, so it has to follow the last
  // real option.
  long_options.push_back({nullptr, 0, nullptr, 0});

  // getopt_long wants a writable argv whose first element is the program.
  std::vector<std::string> texts{"board-emu"};
  // The copies supply the terminating null that a string_view need not have. texts must not change
  // once argv points into it; optarg points there too, so whatever outlives this call is copied
  // into line.
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(texts.size());

  // getopt keeps its state in globals, so two parses must not run at the same time.
  optind = 0;  // a fresh scan, for every call
  // Keeps getopt from printing messages of its own; they go to *error instead.
  opterr = 0;
  int code;
  // The leading colon makes a missing value come back as ':' instead of '?'. GNU getopt_long moves
  // non-options to the end of argv, so the image may stand before the options (unless
  // POSIXLY_CORRECT is set).
  while ((code = getopt_long(argc, argv.data(), ":h", long_options.data(), nullptr)) != -1) {
    switch (code) {
      // Returns at once, without the checks after the loop, so image may still be unset: look at
      // help first.
      case 'h':
        line.help = true;
        return line;
      case run_kernel:
        options.run_kernel = true;
        break;
      case no_count:
        options.count_instructions = false;
        break;
      case trace_cache:
        line.full_trace = true;
        break;
      case json:
        // "--json=" arrives as an empty value. A repeated --json replaces the earlier one, whereas
        // --symbols and --dump add to their lists.
        if (*optarg == '\0') return fail("--json needs a file name");
        line.json_path = optarg;
        break;
      case profile:
        line.profile = true;
        break;
      case symbols:
        if (*optarg == '\0') return fail("--symbols needs a file name");
        line.symbol_files.emplace_back(optarg);
        break;
      case dump: {
        const auto parsed = parse_dump(optarg);
        if (!parsed) {
          return fail(std::string("--dump takes ADDRESS:LENGTH:FILE with a length above 0, "
                                  "not '") + optarg + "'");
        }
        line.dumps.push_back(*parsed);
        break;
      }
      // Also takes getopt's own error codes: '?' is 63, and 63 - 263 gives -200, so a negative
      // index means an option error, not a row.
      default: {
        const int index = code - first_value;
        if (index < 0 || index >= static_cast<int>(std::size(value_options))) {
          return fail(describe_option_error(code, argv.data(), long_options.data()));
        }
        const ValueOption& option = value_options[index];
        const auto value = parse_option_number(std::string("--") + option.name, optarg,
                                               option.minimum, option.maximum, error);
        // No fail() here: parse_option_number was handed error for the reason.
        if (!value) return std::nullopt;
        option.apply(*value);
      }
    }
  }

  // After the scan, optind is the first non-option argument, and exactly one must remain.
  if (optind == argc) return fail("no image given");
  if (argc - optind > 1) {
    return fail(std::string("more than one image: ") + argv[optind] + " and " + argv[optind + 1]);
  }
  line.image = argv[optind];
  // --no-count alone quietly drops the default budget, but a budget the user asked for is refused:
  // "--max-instructions 5000 --no-count" fails, while "--max-instructions 0 --no-count" passes.
  if (!options.count_instructions) {
    if (budget_given && options.max_instructions) {
      return fail("--max-instructions needs the instruction count (drop --no-count)");
    }
    options.max_instructions.reset();
  }
  if (line.profile && !options.count_instructions) {
    return fail("--profile needs the instruction count (drop --no-count)");
  }
  if (!line.symbol_files.empty() && !line.profile) return fail("--symbols needs --profile");
  return line;
}

// Defaults are taken from a fresh Options, so those numbers follow the header. Addresses, the
// count of hottest blocks and the exit codes are typed into the text and must be changed by hand.
// The arguments must match the conversions in order and type, and a literal percent sign would
// need doubling.
std::string usage_text() {
  const Options defaults;
  return format_text(
      R"(Usage: board-emu [options] IMAGE.elf

Runs IMAGE.elf on an emulated AR7XXX/AR9XXX board: a big-endian MIPS32r2 core (24Kc) in
kernel mode, RAM at 0x80000000 (KSEG0), and the console UART at 0xB8020000. The firmware
copies every PT_LOAD segment of the ELF32 big-endian MIPS executable to its address and
jumps to the entry point. IMAGE.elf must be a regular file no larger than the RAM. Console
bytes go to standard output as they arrive; the report goes to standard error.

The run stops at the kernel hand-off (execution arriving at 0x80060000 again after the
start), at an idle loop (a branch to itself), when the instruction budget runs out, or at
a fault (unmapped access, a UART access other than a 32-bit THR/LSR access, or any
processor exception).

Options (--name VALUE or --name=VALUE; numbers decimal, or hexadecimal after 0x, where a
leading 0 is still decimal):
  --a0 VALUE ... --a3 VALUE  registers a0 to a3 at entry
                             (defaults 0x%08x 0x%08x 0x%08x 0x%08x)
  --status VALUE             CP0 Status at entry (default 0x%08x: BEV, IM7-IM0 set,
                             IE/EXL/ERL clear)
  --load-at ADDRESS          place the image there instead of at its own address; the
                             entry point moves with it (default: the ELF's addresses)
  --ram MIB                  RAM size in MiB, 1 to %llu (default %u)
  --fill BYTE                what RAM not loaded by the firmware holds (default 0x%02x)
  --uart-busy N              LSR reports "not ready" for N reads before each "ready"
                             (default %u: always ready)
  --max-instructions N       stop after N instructions; 0: no budget (default %llu,
                             twice what the largest boot an image can hold takes)
  --run-kernel               after the hand-off, run on until the kernel idles (default:
                             stop at the hand-off)
  --no-count                 do not count instructions, so no budget either (default:
                             counted)
  --dump ADDRESS:LENGTH:FILE after the run, write LENGTH bytes of RAM from ADDRESS to
                             FILE (repeatable; default: none)
  --trace-cache              list every CACHE and SYNC event (default: the summary)
  --json FILE                write the whole report to FILE as JSON, the event list too
                             with --trace-cache (default: none)
  --profile                  after the report, where the instructions up to the kernel
                             hand-off went: by function, then the 30 hottest blocks
                             (a block is counted to the symbol that holds its first
                             instruction; names come from IMAGE.elf and --symbols)
                             (default: no profile)
  --symbols FILE.elf         take names for the profile from FILE.elf's symbol table
                             too (repeatable); for a boot image, the loader's link with
                             an empty payload (build/target/bin/loader-link-check.elf)
                             has the loader's functions at the addresses they run at
  -h, --help                 this text

Output files are written whole or not at all: each goes to a temporary file beside it and
is renamed into place when every one is complete; on a failure, or SIGINT, SIGTERM or
SIGHUP, none is left. No output may be the image itself.

Registers at entry: a0-a3 and Status as above, sp 16 bytes below the top of RAM, all
others 0.

Exit status:
  0  the kernel hand-off (with --run-kernel: the kernel idled)
  1  an idle loop before any hand-off (the loader halted)
  2  a usage, image or output file error (nothing was run, or no output was written)
  3  a fault or processor exception
  4  the instruction budget ran out
)",
      defaults.a[0], defaults.a[1], defaults.a[2], defaults.a[3], defaults.status,
      static_cast<unsigned long long>(BOARD_RAM_MAX_MIB), defaults.ram_mib, defaults.fill,
      defaults.uart_busy, static_cast<unsigned long long>(default_instruction_budget));
}

// Status 2 does not appear here, because usage, image and output file errors are not a Stop.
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
  // Reached only by a value that is no enumerator; it counts as a fault, not as success.
  return 3;
}

}  // namespace board
