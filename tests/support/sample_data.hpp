// Inputs for the packer and the decoder: deterministic, with the mix of literals, short and
// long matches and repeats that real data has.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <string>
#include <vector>

// size bytes: runs of fresh random bytes, copies from earlier output at near and far
// distances, and runs of one byte, chosen by a generator seeded with seed.
std::vector<uint8_t> mixed_bytes(size_t size, uint32_t seed);

// size uniformly random bytes: nearly incompressible.
std::vector<uint8_t> random_bytes(size_t size, uint32_t seed);

// Up to size bytes of real MIPS machine code: the files of the cross libraries under
// /usr/mips-linux-gnu/lib (shared objects, archives, start files; about 12 MB), concatenated
// in name order. Empty when they are not installed.
std::vector<uint8_t> mips_library_bytes(size_t size);
