#include <algorithm>
#include <cstdio>

#include "tools/board-emu/board.hpp"
#include "tools/board-emu/board_hardware.hpp"

namespace board {
namespace {

uint32_t line_of(uint32_t address) { return address & ~uint32_t{BOARD_CACHE_LINE_SIZE - 1}; }

}  // namespace

// The discipline checked is the one the loader's passes keep: per line the data cache is
// written back before the instruction cache forgets it, the two back to back, and within a
// pass (the events between two SYNCs) the lines ascend.
TraceSummary summarize_trace(const std::vector<TraceEvent>& trace) {
  TraceSummary summary;
  auto violation = [&](size_t index, const char* what, uint32_t address) {
    if (summary.order_violations++ == 0) {
      char text[160];
      std::snprintf(text, sizeof text, "event %zu (pc 0x%08x): %s 0x%08x", index,
                    trace[index].pc, what, address);
      summary.first_violation = text;
    }
  };

  // The line of the last Hit_Writeback_Inv_D in this pass, if the pass has had one. A flag
  // beside a plain word rather than an optional, which GCC takes for read uninitialized.
  bool pass_has_line = false;
  uint32_t previous_line = 0;
  for (size_t index = 0; index < trace.size(); ++index) {
    const TraceEvent& event = trace[index];
    auto entry = std::find_if(summary.ops.begin(), summary.ops.end(),
                              [&](const TraceOpSummary& op) { return op.op == event.op; });
    const uint32_t where = event.op == TraceOp::sync ? event.pc : event.address;
    if (entry == summary.ops.end()) {
      summary.ops.push_back({event.op, 0, where, where});
      entry = summary.ops.end() - 1;
    }
    ++entry->count;
    entry->last = where;

    if (event.op == TraceOp::sync) {
      summary.events_after_last_sync = 0;
      pass_has_line = false;
      continue;
    }
    ++summary.events_after_last_sync;
    const uint32_t line = line_of(event.address);
    if (event.op == TraceOp::hit_invalidate_i) {
      const bool written_back_just_before =
          index > 0 && trace[index - 1].op == TraceOp::hit_writeback_inv_d &&
          line_of(trace[index - 1].address) == line;
      if (!written_back_just_before) {
        violation(index, "Hit_Invalidate_I without Hit_Writeback_Inv_D just before on line",
                  line);
      }
    } else if (event.op == TraceOp::hit_writeback_inv_d) {
      const bool invalidated_just_after =
          index + 1 < trace.size() && trace[index + 1].op == TraceOp::hit_invalidate_i &&
          line_of(trace[index + 1].address) == line;
      if (!invalidated_just_after) {
        violation(index, "Hit_Writeback_Inv_D without Hit_Invalidate_I just after on line",
                  line);
      }
      if (pass_has_line && line <= previous_line) {
        violation(index, "line not above the previous one in the same pass:", line);
      }
      previous_line = line;
      pass_has_line = true;
    }
  }
  return summary;
}

}  // namespace board
