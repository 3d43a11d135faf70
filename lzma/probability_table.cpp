/*
 * Resets the decoder's adaptive model; lc and lp must already be in LoaderState, since they size
 * the table: 0 and 0 give 1846 + 768 = 2614 entries.
 */
#include "lzma/probability_table.hpp"

#include "boot/memory_map.hpp"
#include "platform/platform.hpp"

void lzma_init_probabilities() {
  LoaderState& loader = loader_state();
  loader.probabilities = memory_map::probability_workspace();
  uint32_t* const entries = platform::target_pointer<uint32_t>(loader.probabilities);
  const uint32_t count = probability_table_entries(loader.lc, loader.lp);
  for (uint32_t i = 0; i < count; ++i) {
    entries[i] = PROBABILITY_INITIAL;
  }
}
