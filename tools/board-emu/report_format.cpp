/*
 * Turns a Report into text for a reader or into one JSON object for a program. Both formatters go
 * through the stop reason, the registers, the speed and the UART counts, and end with the cache
 * trace. Each calls summarize_trace itself for the per-operation figures and the order check, and
 * lists the individual events only when full_trace is set. Nothing is kept between calls: the
 * helpers return strings or append to the caller's, and printf_text does the number formatting.
 */
#include <cinttypes>
#include <cstdio>
#include <string>

#include "tools/board-emu/board.hpp"

namespace board {
namespace {

// The result holds at most 255 characters, since snprintf cuts whatever does not fit the buffer
// with its terminator. Text of open-ended length, such as the fault or the console, is therefore
// joined with += and not passed through here. The arguments go on to a C variadic call, so each
// must match its conversion; a std::string has to be given as c_str().
std::string printf_text(const char* format, auto... args) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

// The longest name spelled out here has 26 characters and so fits the 27-wide column of the text
// report; a longer one would push the figures out of line.
std::string op_name(TraceOp op) {
  switch (op) {
    case TraceOp::hit_writeback_inv_d:
      return "Hit_Writeback_Inv_D (0x15)";
    case TraceOp::hit_invalidate_i:
      return "Hit_Invalidate_I (0x10)";
    case TraceOp::sync:
      return "SYNC";
  }
  // The switch has no default, so a value that no case names ends up here: 0x01 gives "CACHE op
  // 0x01".
  return printf_text("CACHE op 0x%02x", static_cast<unsigned>(op));
}

void append_registers(std::string& out, const CpuState& cpu, const char* indent) {
  out += printf_text("%spc %08x  sp %08x  ra %08x\n", indent, cpu.pc, cpu.sp, cpu.ra);
  out += printf_text("%sa0 %08x  a1 %08x  a2 %08x  a3 %08x\n", indent, cpu.a[0], cpu.a[1],
                     cpu.a[2], cpu.a[3]);
  out += printf_text("%scp0 status %08x  config3 %08x  userlocal %08x  count %08x  compare %08x\n",
                     indent, cpu.cp0_status, cpu.cp0_config3, cpu.cp0_userlocal, cpu.cp0_count,
                     cpu.cp0_compare);
}

std::string json_string(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7F) {
      out += printf_text("\\u%04x", byte);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Values are decimal because JSON has no hexadecimal numbers: a pc of 0x80001000 appears as
// 2147487744.
std::string json_registers(const CpuState& cpu) {
  std::string out = printf_text("{\"pc\": %u, \"sp\": %u, \"ra\": %u, \"a\": [%u, %u, %u, %u], ",
                                cpu.pc, cpu.sp, cpu.ra, cpu.a[0], cpu.a[1], cpu.a[2], cpu.a[3]);
  out += "\"gpr\": [";
  for (size_t index = 0; index < cpu.gpr.size(); ++index) {
    out += printf_text(index ? ", %u" : "%u", cpu.gpr[index]);
  }
  out += printf_text("], \"hi\": %u, \"lo\": %u, \"cp0_status\": %u, \"cp0_config3\": %u, "
                     "\"cp0_userlocal\": %u, \"cp0_count\": %u, \"cp0_compare\": %u}",
                     cpu.hi, cpu.lo, cpu.cp0_status, cpu.cp0_config3, cpu.cp0_userlocal,
                     cpu.cp0_count, cpu.cp0_compare);
  return out;
}

}  // namespace

std::string format_report(const Report& report, bool full_trace) {
  // The std::string temporaries supply the terminator that %s needs and live until the whole
  // statement has finished.
  std::string out = printf_text("stop: %s (%s)\n", std::string(report.stop_name()).c_str(),
                                std::string(stop_description(report.stop)).c_str());
  if (report.stop == Stop::fault) out += "fault: " + report.fault + "\n";
  out += printf_text("image at 0x%08x, entered at 0x%08x\n", report.load_address, report.entry);
  append_registers(out, report, "");
  // A run that stopped at the hand-off itself skips this block, whereas the JSON form gives the
  // hand-off registers whatever the stop was.
  if (report.handoff && report.stop != Stop::kernel_handoff) {
    out += "at the hand-off:\n";
    append_registers(out, *report.handoff, "  ");
  }
  if (report.instructions_counted) {
    // A run timed at zero seconds shows a rate of 0 instead of dividing by zero. As an example,
    // 3,000,000 instructions in 1.5 s show as 2.0 million per second.
    const double per_second = report.seconds > 0 ? report.instructions / report.seconds : 0;
    out += printf_text("instructions: %" PRIu64 " in %.3f s (%.1f million per second%s)\n",
                       report.instructions, report.seconds, per_second / 1e6,
                       report.fast_store_path ? "" : ", slow stores");
  } else {
    out += printf_text("instructions: not counted; %.3f s%s\n", report.seconds,
                       report.fast_store_path ? "" : " (slow stores)");
  }
  const UartCounts& uart = report.uart;
  out += printf_text("uart: %" PRIu64 " THR writes, %" PRIu64 " LSR reads, %" PRIu64
                     " overruns, %" PRIu64 " THR reads, %" PRIu64 " LSR writes; console %zu bytes\n",
                     uart.thr_writes, uart.lsr_reads, uart.overruns, uart.thr_reads,
                     uart.lsr_writes, report.console.size());

  const TraceSummary summary = summarize_trace(report.trace);
  out += printf_text("cache trace: %zu events\n", report.trace.size());
  for (const TraceOpSummary& op : summary.ops) {
    // For SYNC, summarize_trace puts the pc in first and last; for the other operations it puts
    // the address they act on. The label tells the two apart.
    const char* where = op.op == TraceOp::sync ? "pc " : "";
    out += printf_text("  %-27s %10" PRIu64 "  first %s0x%08x  last %s0x%08x\n",
                       op_name(op.op).c_str(), op.count, where, op.first, where, op.last);
  }
  out += printf_text("  order violations: %" PRIu64 "%s%s\n", summary.order_violations,
                     summary.order_violations ? ", first: " : "", summary.first_violation.c_str());
  // summarize_trace sets this count back to 0 at each SYNC, so a trace that ends in one shows 0.
  out += printf_text("  events after the last SYNC: %" PRIu64 "\n", summary.events_after_last_sync);
  if (full_trace) {
    for (const TraceEvent& event : report.trace) {
      out += printf_text("  %-27s 0x%08x  pc 0x%08x  after %" PRIu64 " console bytes\n",
                         op_name(event.op).c_str(), event.address, event.pc,
                         event.console_bytes_before);
    }
  }
  return out;
}

// Unlike the text form, this one writes the fault and the instruction count in every case, so a
// consumer has to look at stop and instructions_counted before relying on them.
std::string report_json(const Report& report, bool full_trace) {
  std::string out = "{\n";
  out += "  \"stop\": " + json_string(report.stop_name()) + ",\n";
  out += "  \"stop_description\": " + json_string(stop_description(report.stop)) + ",\n";
  out += "  \"fault\": " + json_string(report.fault) + ",\n";
  out += printf_text("  \"entry\": %u,\n  \"load_address\": %u,\n", report.entry,
                     report.load_address);
  out += "  \"registers\": " + json_registers(report) + ",\n";
  out += "  \"handoff\": " + (report.handoff ? json_registers(*report.handoff) : "null") + ",\n";
  out += printf_text("  \"instructions\": %" PRIu64 ",\n  \"instructions_counted\": %s,\n",
                     report.instructions, report.instructions_counted ? "true" : "false");
  out += printf_text("  \"seconds\": %.6f,\n  \"fast_store_path\": %s,\n", report.seconds,
                     report.fast_store_path ? "true" : "false");
  out += "  \"console\": " + json_string(report.console) + ",\n";
  const UartCounts& uart = report.uart;
  out += printf_text("  \"uart\": {\"thr_writes\": %" PRIu64 ", \"thr_reads\": %" PRIu64
                     ", \"lsr_reads\": %" PRIu64 ", \"lsr_writes\": %" PRIu64
                     ", \"overruns\": %" PRIu64 "},\n",
                     uart.thr_writes, uart.thr_reads, uart.lsr_reads, uart.lsr_writes,
                     uart.overruns);
  const TraceSummary summary = summarize_trace(report.trace);
  out += printf_text("  \"trace_summary\": {\"events\": %zu, \"ops\": [", report.trace.size());
  for (size_t index = 0; index < summary.ops.size(); ++index) {
    const TraceOpSummary& op = summary.ops[index];
    out += printf_text("%s{\"op\": %u, \"name\": ", index ? ", " : "", static_cast<unsigned>(op.op));
    out += json_string(op_name(op.op));
    // For SYNC these two are pc values, and no label says so here; a consumer has to tell from op.
    out += printf_text(", \"count\": %" PRIu64 ", \"first\": %u, \"last\": %u}", op.count,
                       op.first, op.last);
  }
  out += printf_text("], \"order_violations\": %" PRIu64 ", \"first_violation\": ",
                     summary.order_violations);
  out += json_string(summary.first_violation);
  // No comma follows the closing brace, because this may be the last member; the trace block below
  // brings its own.
  out += printf_text(", \"events_after_last_sync\": %" PRIu64 "}", summary.events_after_last_sync);
  if (full_trace) {
    out += ",\n  \"trace\": [";
    for (size_t index = 0; index < report.trace.size(); ++index) {
      const TraceEvent& event = report.trace[index];
      // A row is op, address, pc and console bytes before the event. Only the position identifies
      // a value, so reordering them would change what consumers read.
      out += printf_text("%s[%u, %u, %u, %" PRIu64 "]", index ? ", " : "",
                         static_cast<unsigned>(event.op), event.address, event.pc,
                         event.console_bytes_before);
    }
    out += "]";
  }
  return out + "\n}\n";
}

}  // namespace board
