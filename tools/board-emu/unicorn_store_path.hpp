// A faster path for guest stores in Unicorn 2.0.1 (see unicorn_store_path.cpp).
#pragma once

namespace board {

// Whether this process's Unicorn calls the board's replacement of its per-store page locking.
// False for another Unicorn version, or when the executable does not export the replacement
// (it must be linked with the board_emu target's link options).
bool fast_store_path_active();

}  // namespace board
