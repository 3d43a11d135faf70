#!/bin/sh
# A kernel-sized test kernel: the demo kernel first (so it runs and reports what it was
# entered with), then about 12 MB of real MIPS machine code, the cross toolchain's libraries.
set -eu
demo_kernel=$1
output=$2
{
  cat "$demo_kernel"
  find /usr/mips-linux-gnu/lib -type f | LC_ALL=C sort | xargs cat
} > "$output.partial"
mv "$output.partial" "$output"
