#include "console/console.hpp"
#include "console/uart_registers.hpp"
#include "platform/platform.hpp"

namespace {

// Polled without a time-out: a UART that never drains holds the system here, which is the
// only thing a loader with no other output could do anyway.
inline void wait_for_empty_holding_register() {
  while ((platform::mmio_read32(UART_LINE_STATUS) & LINE_STATUS_HOLDING_EMPTY) == 0) {
  }
}

}  // namespace

void serial_putc(uint32_t character) {
  wait_for_empty_holding_register();
  platform::mmio_write32(UART_TRANSMIT_HOLDING, character);
  // Waiting here too keeps the FIFO at one character, so a call returns only once its
  // character has left the holding register.
  wait_for_empty_holding_register();
}

void console_write(const char* buffer, int32_t length) {
  // lp_Print ends every call with a piece holding a single zero byte; it must not show.
  if (length == 1 && buffer[0] == '\0') {
    return;
  }
  for (int32_t index = 0; index < length; ++index) {
    const uint8_t byte = static_cast<uint8_t>(buffer[index]);
    serial_putc(byte);
    if (byte == '\n') {
      serial_putc('\r');
    }
  }
}
