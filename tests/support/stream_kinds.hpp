// The three kinds of LZMA-alone stream that an encoder makes.
#pragma once

struct StreamKind {
  const char* name;
  bool state_size;  // the header states the size, else its eight size bytes are 0xFF
  bool end_marker;
};

inline constexpr StreamKind STREAM_KINDS[] = {
    {"size stated, no end marker", true, false},
    {"size stated, end marker", true, true},
    {"size not stated, end marker", false, true},
};
