// The order of a boot, from one record of the run: console bytes, cache events placed among
// them, and the stores into LoaderState.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/boot-image/support/boot_images.hpp"
#include "tools/lzma-alone/lzma_alone.hpp"

namespace {

using namespace boot_image;
using board::TraceOp;

TEST(BootOrder, CopyPassAndSyncBeforeTheFirstByteThenDoneThenTheKernelPassThenStartingKernel) {
  // 32 full lines hold 1024 bytes, and the last 12 bytes need one more.
  const uint32_t kernel_bytes = 1036;  // 33 lines
  const BootImage image = make_boot_image(lzma_alone_pack(test_kernel(kernel_bytes), {}));
  const Boot run = boot(image);
  const board::Report& report = run.report;
  ASSERT_EQ(report.stop, board::Stop::kernel_handoff) << report.fault;
  ASSERT_EQ(report.console, GOOD_BOOT);

  const uint64_t before_starting = kernel_pass_position();
  // These two checks tie the computed position to the text on both sides of it. If the messages
  // change, the test fails here and not with a puzzling cache event below.
  ASSERT_EQ(GOOD_BOOT.substr(before_starting - 7, 7), "done!\n\r");
  ASSERT_EQ(GOOD_BOOT.substr(before_starting, 18), "Starting kernel at");
  // Turns true at the copy's SYNC and splits the trace in two: events over the copy belong before
  // it and the kernel's after it.
  bool synced = false;
  std::size_t kernel_events = 0;
  for (std::size_t index = 0; index < report.trace.size(); ++index) {
    const board::TraceEvent& event = report.trace[index];
    SCOPED_TRACE("event " + std::to_string(index));
    // A SYNC is recognised by its operation, so its address plays no part. For the others,
    // addresses from LINK_ADDRESS up belong to the copy.
    const bool over_the_copy = event.op == TraceOp::sync || event.address >= LINK_ADDRESS;
    if (over_the_copy) {
      EXPECT_FALSE(synced) << "an event over the copy after its SYNC";
      EXPECT_EQ(event.console_bytes_before, 0u) << "the copy's pass after a console byte";
      // Set after the check above, so that the first SYNC passes and a second one fails.
      synced = event.op == TraceOp::sync;
    } else {
      EXPECT_TRUE(synced) << "the kernel's pass before the copy's SYNC";
      EXPECT_EQ(event.console_bytes_before, before_starting)
          << "the kernel's pass is not between \"done!\" and \"Starting kernel at\"";
      ++kernel_events;
    }
  }
  // The loop alone would accept an empty trace, so the SYNC and the number of kernel events are
  // checked here.
  EXPECT_TRUE(synced);
  EXPECT_EQ(kernel_events, 2 * 33u);
}

TEST(BootOrder, TheKernelIsWrittenAfterDecompressingKernelIsOutAndBeforeDone) {
  const std::vector<uint8_t> kernel = test_kernel(1036);
  const BootImage image = make_boot_image(lzma_alone_pack(kernel, {}));
  // The sink fills this during the run, so its size at the time of a store is that store's place
  // in the transcript. It must outlive the board's run because the callbacks hold references to
  // it.
  std::string console;
  std::vector<std::size_t> first_line, last_byte;  // console bytes at each store there
  board::Options options;
  options.console_sink = [&](char c) { console += c; };
  options.max_instructions = BOOT_BUDGET;
  // A watch is an address, a length and a callback. This one covers the first cache line of the
  // kernel.
  options.store_watches.push_back({LOAD_ADDRESS, LINE, [&](const board::Store&) {
                                     first_line.push_back(console.size());
                                   }});
  // One byte at offset 1035, the last of the 1036. Together the two watches bracket the decoder's
  // output without recording each store.
  options.store_watches.push_back(
      {LOAD_ADDRESS + static_cast<uint32_t>(kernel.size()) - 1, 1,
       [&](const board::Store&) { last_byte.push_back(console.size()); }});
  const Boot run = boot(image, options);
  ASSERT_EQ(run.report.console, GOOD_BOOT) << run.report.fault;

  const std::size_t decompressing = (BANNER + "Decompressing kernel... ").size();
  // With no store recorded the loops below would pass without checking anything, so both lists
  // must hold something.
  ASSERT_FALSE(first_line.empty());
  ASSERT_FALSE(last_byte.empty());
  for (const std::size_t position : first_line) {
    EXPECT_EQ(position, decompressing) << "a kernel byte written outside \"Decompressing "
                                          "kernel... \" and \"done!\"";
  }
  for (const std::size_t position : last_byte) EXPECT_EQ(position, decompressing);
}

TEST(BootSequence, TakesTheKernelAddressFromLoaderStateAfterDecoding) {
  // kernel_load_address moved while the decoder runs: the cache pass, the message and the
  // jump follow it, so each read it back after decoding.
  constexpr uint32_t moved = LOAD_ADDRESS + 0x40;
  // 100 bytes need four lines of 32, since three hold just 96. The moved address is itself on a
  // line boundary, so no extra line is touched.
  const std::vector<uint8_t> kernel = test_kernel(100);  // four lines from the moved address
  const BootImage image = make_boot_image(lzma_alone_pack(kernel, {}));
  // Declared before the options because the probe needs the board, while the board is built from
  // the options. The pointer is filled before run, when the probe fires.
  std::unique_ptr<board::Board> board;
  board::Options options;
  options.max_instructions = 10'000'000;  // the moved "kernel" is no code
  options.probes.push_back({loader_symbols().lzma_decode, [&](const board::CpuState&) {
                              // The bytes are in big-endian order, as the loader will read the
                              // word. Because moved is constexpr, the braces accept its shifted
                              // parts without casts.
                              const uint8_t address[] = {moved >> 24, moved >> 16 & 0xFF,
                                                         moved >> 8 & 0xFF, moved & 0xFF};
                              // 28 is 7 * 4: kernel_load_address is the last of the eight words.
                              board->write_memory(image.map.state_area + 28, address);
                            }});
  board = std::make_unique<board::Board>(options);
  std::string error;
  ASSERT_TRUE(board->load_elf(std::span<const uint8_t>(image.elf), &error)) << error;
  const board::Report report = board->run();

  const std::string expected_console =
      BANNER + on_the_wire("Decompressing kernel... done!\nStarting kernel at 80060040...\n\n");
  // Only the start is compared, because after the jump the processor runs bytes that are not a
  // program.
  EXPECT_EQ(report.console.substr(0, expected_console.size()), expected_console);
  std::vector<TraceLine> kernel_pass;
  for (const TraceLine& line : trace_lines(report.trace)) {
    // Leaves out the SYNC and the copy's pass, so what remains is the pass over the kernel.
    if (std::get<0>(line) != TraceOp::sync && std::get<1>(line) < LINK_ADDRESS) {
      kernel_pass.push_back(line);
    }
  }
  std::vector<TraceLine> expected_pass;
  // The four lines start at offsets 0, 32, 64 and 96 from the moved address. For each, the data
  // cache writes back before the instruction cache drops its line, so a later fetch finds the new
  // bytes in memory.
  for (uint32_t line = moved; line < moved + 128; line += LINE) {
    expected_pass.emplace_back(TraceOp::hit_writeback_inv_d, line, kernel_pass_position());
    expected_pass.emplace_back(TraceOp::hit_invalidate_i, line, kernel_pass_position());
  }
  EXPECT_EQ(kernel_pass, expected_pass) << first_difference(kernel_pass, expected_pass);
  EXPECT_FALSE(report.handoff.has_value()) << "the jump went to 0x80060000, not to E";
}

// A write of one LoaderState field: a word store, or byte stores that cover the word (how
// the loader's swl and swr pairs arrive), made while the console held console_bytes.
struct FieldWrite {
  uint32_t field;  // its index in LoaderState
  uint32_t value;  // the field's value after the write
  std::size_t console_bytes;
  // Compares the console position as well. The recorder drops repeats with it, and the tests
  // compare whole lists.
  bool operator==(const FieldWrite&) const = default;
};

// GoogleTest prints failing writes through this. The switch back to std::dec matters because
// std::hex stays in force on the stream.
std::ostream& operator<<(std::ostream& out, const FieldWrite& write) {
  return out << "{field " << write.field << " = 0x" << std::hex << write.value << std::dec
             << " after " << write.console_bytes << " console bytes}";
}

// Turns the stores into STATE_AREA into field writes. Consecutive writes of one value to one
// field are one (an swl and its swr both write the whole word).
class FieldWriteRecorder {
 public:
  // The initial bytes must cover the whole state area, since stores index into them. The console
  // is held by reference and read at each store, so it has to outlive the recorder.
  FieldWriteRecorder(std::vector<uint8_t> initial, const std::string& console)
      : shadow_(std::move(initial)), console_(console) {}

  void store(uint32_t offset, const board::Store& store) {
    const uint32_t field = offset / 4;
    // Bytes count towards a write only while the stores stay in one field. Moving to another
    // starts the cover afresh and drops a half-covered word.
    if (field != covering_) {
      covering_ = field;
      covered_ = 0;
    }
    // The second condition stops a store that runs past the end of the state area from writing
    // outside shadow_.
    for (uint32_t byte = 0; byte < store.size && offset + byte < STATE_BYTES; ++byte) {
      // The first byte in memory is the most significant. For the word 0x80060000, byte 0 is the
      // value shifted right by 24, which is 0x80.
      shadow_[offset + byte] = static_cast<uint8_t>(store.value >> (8 * (store.size - 1 - byte)));
      // The remainder is taken before the shift, giving bit 0 to 3 within the word. One word store
      // sets 1, 2, 4 and 8, and so do four byte stores.
      covered_ |= 1u << (offset + byte) % 4;
    }
    // Nothing is recorded until the four bits make 0xF, so half-written values do not appear in
    // the list.
    if (covered_ != 0xF) return;
    covered_ = 0;
    const uint32_t value = uint32_t{shadow_[4 * field]} << 24 |
                           uint32_t{shadow_[4 * field + 1]} << 16 |
                           uint32_t{shadow_[4 * field + 2]} << 8 | shadow_[4 * field + 3];
    const FieldWrite write{field, value, console_.size()};
    // Only a repeat of the last write at the same console position is dropped. The same value
    // stored after more output is kept as a new write.
    if (writes_.empty() || !(writes_.back() == write)) writes_.push_back(write);
  }

  const std::vector<FieldWrite>& writes() const { return writes_; }

 private:
  std::vector<uint8_t> shadow_;
  const std::string& console_;
  uint32_t covering_ = 0;  // the field the last byte stores went to
  uint32_t covered_ = 0;   // its bytes they have written, one bit each
  std::vector<FieldWrite> writes_;
};

// The boot of image with a watch on STATE_AREA: every write of a field, in order.
std::vector<FieldWrite> field_writes(const BootImage& image, board::Report* report) {
  std::string console;
  // The watch must be in the options before the board exists, but the recorder needs the memory as
  // marked after loading. The callback therefore holds a reference to this pointer, which is
  // filled just before the run.
  std::unique_ptr<FieldWriteRecorder> recorder;
  board::Options options;
  options.console_sink = [&](char c) { console += c; };
  options.max_instructions = BOOT_BUDGET;
  options.store_watches.push_back(
      {image.map.state_area, STATE_BYTES, [&](const board::Store& store) {
         // Turns the address into an offset from the start of the state area, which the recorder
         // divides by 4 to get the field.
         recorder->store(store.address - image.map.state_area, store);
       }});
  board::Board board(options);
  std::string error;
  EXPECT_TRUE(board.load_elf(std::span<const uint8_t>(image.elf), &error)) << error;
  // The recorder starts from the marked state area, the contents the loader finds at entry.
  recorder = std::make_unique<FieldWriteRecorder>(
      mark_memory(board, image, LOAD_ADDRESS).state_area, console);
  *report = board.run();
  return recorder->writes();
}

TEST(BootOrder, LoaderStateIsClearedThenItsThreeFieldsAreSetOnceInOrderBeforeTheHeaderIsRead) {
  // Word indexes in the state area, so kernel_load_address at 7 is at byte offset 28.
  constexpr uint32_t payload_remaining = 0, payload_cursor = 1, kernel_load_address = 7;
  const std::vector<uint8_t> good = lzma_alone_pack(test_kernel(3000), {});
  std::vector<uint8_t> bad_properties = good;
  // 225 is one above the largest valid properties byte, 224, which is (4 * 5 + 4) * 9 + 8 for pb
  // 4, lp 4 and lc 8.
  bad_properties[0] = 225;
  for (const auto& [name, payload] :
       {std::pair{"a good boot", good}, std::pair{"a rejected header", bad_properties}}) {
    SCOPED_TRACE(name);
    const BootImage image = make_boot_image(payload);
    // The payload is the last part of the image, so its start is counted back from the end.
    const uint32_t payload_start = image.map.image_end - static_cast<uint32_t>(payload.size());
    board::Report report;
    const std::vector<FieldWrite> writes = field_writes(image, &report);
    ASSERT_EQ(report.console, payload == good ? GOOD_BOOT : BAD_PROPERTIES) << report.fault;

    std::vector<FieldWrite> expected;
    // The clear runs through the eight words in rising order, before any console byte.
    for (uint32_t field = 0; field < 8; ++field) expected.push_back({field, 0, 0});
    const std::size_t after_banner = BANNER.size();
    // The three follow in the order of the stores, which is not their order in memory: fields 7, 1
    // and 0.
    expected.push_back({kernel_load_address, LOAD_ADDRESS, after_banner});
    expected.push_back({payload_cursor, payload_start, after_banner});
    expected.push_back({payload_remaining, image.map.image_end - payload_start, after_banner});
    // Besides showing that the header was read, this makes sure that the range built in the next
    // check does not run past the end of writes.
    ASSERT_GT(writes.size(), expected.size()) << "the header read wrote nothing";
    EXPECT_EQ(std::vector<FieldWrite>(writes.begin(), writes.begin() + expected.size()), expected)
        << "not the clear, then kernel_load_address, payload_cursor and payload_remaining "
           "after the banner";

    const std::size_t before_outcome = (BANNER + "Decompressing kernel... ").size();
    // The remaining writes come from reading the header and decoding. They may touch the other
    // fields, but only until the outcome is printed.
    for (std::size_t index = expected.size(); index < writes.size(); ++index) {
      EXPECT_NE(writes[index].field, kernel_load_address) << writes[index] << " written again";
      EXPECT_LE(writes[index].console_bytes, before_outcome)
          << writes[index] << ": LoaderState written after decoding";
    }
  }
}

}  // namespace
