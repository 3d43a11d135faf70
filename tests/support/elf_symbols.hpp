// Symbol values from an ELF32 big-endian file that the cross toolchain linked: where a test
// program's or the loader's routines are.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace test_support {

// The value of the symbol name in the file's symbol table; nullopt when the file cannot be
// read, is not such a file, or has no such symbol.
std::optional<uint32_t> elf_symbol(const std::filesystem::path& file, std::string_view name);

}  // namespace test_support
