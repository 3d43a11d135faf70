// Unicorn 2.0.1 marks every writable page of guest RAM "not dirty" for good, so every guest
// store takes QEMU's self-modifying-code path: page_collection_lock() allocates a GTree and
// a set, the translated blocks of the page are looked up and dropped if any, and
// page_collection_unlock() frees it all again. That is two to six heap allocations per store:
// about 0.5 us each, and 5 us when AddressSanitizer's allocator serves them. An LZMA decoder
// stores a hundred million times.
//
// The set those two functions build only serves to lock pages against other threads. In this
// build nothing else reads it: tb_invalidate_phys_page_fast and the range invalidations take
// it and do not touch it (MIPS has no precise self-modifying-code handling, the only user),
// and Unicorn runs one thread. Libunicorn calls both through its PLT, so the executable's
// definitions below replace them; the invalidation itself still runs, so code the guest
// writes is still translated afresh (the board's self-modifying-code tests prove it).
// Measured on a loop with one store in nine instructions: 6.9 s -> 2.2 s, under
// AddressSanitizer 46 s -> 4.1 s.
//
// Only for the Unicorn this was checked against; any other version keeps its own functions.
#include "tools/board-emu/unicorn_store_path.hpp"

#include <dlfcn.h>
#include <stdint.h>
#include <unicorn/unicorn.h>

#if UC_API_MAJOR == 2 && UC_API_MINOR == 0 && UC_API_PATCH == 1
#define BOARD_REPLACES_PAGE_COLLECTION 1

namespace {
// Never read: the callers only hand it back to page_collection_unlock.
alignas(16) char unused_page_collection[64];
}  // namespace

extern "C" {
// The big-endian MIPS32 build's names; the arguments are uc, start and end.
[[gnu::visibility("default")]] void* page_collection_lock_mips(void*, uint64_t, uint64_t) {
  return unused_page_collection;
}

[[gnu::visibility("default")]] void page_collection_unlock_mips(void*) {}
}
#endif

namespace board {

bool fast_store_path_active() {
#if defined(BOARD_REPLACES_PAGE_COLLECTION)
  // What the dynamic linker binds libunicorn's calls to: ours only if the executable exports it.
  return dlsym(RTLD_DEFAULT, "page_collection_lock_mips") ==
         reinterpret_cast<void*>(&page_collection_lock_mips);
#else
  return false;
#endif
}

}  // namespace board
