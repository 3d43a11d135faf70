// The result of lzma_read_header and lzma_decode, and of the range decoder's operations under
// lzma_decode, which give DECODE_DATA_ERROR when the input runs out.
#pragma once

#include <stdint.h>

enum DecodeStatus : uint32_t {
  DECODE_OK = 0,
  DECODE_BAD_PROPERTIES = 1,  // lzma_read_header only: properties byte 225 or more
  DECODE_DATA_ERROR = 2,      // lzma_decode and the operations under it only
};
