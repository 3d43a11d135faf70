// A stand-in for the kernel: it prints on the console, in one line, the registers it was
// entered with and the CP0 registers it finds, then idles, so that tests see what a kernel
// would see after the hand-off. It has its own UART output (nothing of the loader's) and
// keeps no variables.
#include <stdint.h>

#include "boot/memory_map.hpp"

namespace {

constexpr uint32_t uart_thr = UART_BASE + 0x00;
constexpr uint32_t uart_lsr = UART_BASE + 0x14;
constexpr uint32_t lsr_thre = 0x20;

template <int Register>
uint32_t read_cp0() {
  uint32_t value;
  asm volatile("mfc0 %0, $%1" : "=r"(value) : "i"(Register));
  return value;
}

void wait_for_uart() {
  while ((*reinterpret_cast<volatile uint32_t*>(uart_lsr) & lsr_thre) == 0) {
  }
}

void put_char(char character) {
  wait_for_uart();
  *reinterpret_cast<volatile uint32_t*>(uart_thr) = static_cast<uint8_t>(character);
  wait_for_uart();
}

void put_text(const char* text) {
  for (; *text != '\0'; ++text) put_char(*text);
}

void put_field(const char* name, uint32_t value) {
  put_char(' ');
  put_text(name);
  put_char('=');
  for (int shift = 28; shift >= 0; shift -= 4) put_char("0123456789abcdef"[value >> shift & 0xF]);
}

}  // namespace

extern "C" [[noreturn]] void demo_kernel_main(uint32_t a0, uint32_t a1, uint32_t a2,
                                              uint32_t a3, uint32_t entry_sp) {
  // Read before printing, which takes long enough for Count to move on real hardware.
  const uint32_t status = read_cp0<12>();
  const uint32_t config = read_cp0<16>();
  const uint32_t cause = read_cp0<13>();
  const uint32_t count = read_cp0<9>();
  const uint32_t compare = read_cp0<11>();
  const uint32_t watchlo = read_cp0<18>();
  const uint32_t watchhi = read_cp0<19>();

  put_text("demo-kernel:");
  put_field("a0", a0);
  put_field("a1", a1);
  put_field("a2", a2);
  put_field("a3", a3);
  put_field("sp", entry_sp);
  put_field("status", status);
  put_field("config", config);
  put_field("cause", cause);
  put_field("count", count);
  put_field("compare", compare);
  put_field("watchlo", watchlo);
  put_field("watchhi", watchhi);
  put_text("\r\n");

  asm volatile("1: b 1b" : : : "memory");  // idle, as a kernel with nothing to do
  __builtin_unreachable();
}
