/*
 * Ends a failed boot, idling only after the polled console has taken the whole message.
 */
#include "boot/boot.hpp"
#include "console/console.hpp"
#include "platform/platform.hpp"

void halt_system() {
  console_printf("\nSystem halted!\n");
  platform::idle_forever();
}
