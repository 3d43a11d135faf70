// Payload decompression: the LZMA-alone header of the payload and the LZMA decoder that
// unpacks the kernel to KERNEL_LOAD_ADDRESS, the output itself serving as the dictionary.
// All three operations work on LoaderState; the boot sequence calls lzma_read_header once,
// then, on DECODE_OK, lzma_decode once.
#pragma once

#include <stdint.h>

#include "lzma/decode_status.hpp"

// bytes_written: with DECODE_OK the bytes the kernel has (unpacked_size, or fewer when an end
// marker came first); with DECODE_DATA_ERROR the bytes that were written before the fault,
// which stay in place.
struct DecodeResult {
  DecodeStatus status;
  uint32_t bytes_written;
};

// The byte at payload_cursor, widened without sign; moves payload_cursor up and
// payload_remaining down by one. Tests no bound: it serves the 13 header bytes only.
uint32_t payload_read_byte();

// Reads the 13 header bytes: sets unpacked_size from the low half of the size field, then
// refuses a properties byte of 225 or more, else sets lc, lp and pb. Any size is accepted;
// lzma_decode keeps the output below LOADER_LINK_ADDRESS.
DecodeStatus lzma_read_header();

// Decodes the range-coded data after the header into KERNEL_LOAD_ADDRESS upward until
// unpacked_size bytes are written or an end marker is read. A stream that would write a byte
// at or above LOADER_LINK_ADDRESS is a data error, and that byte is not written. The first
// fault ends decoding; the symbol that met it writes none of its bytes.
DecodeResult lzma_decode();
