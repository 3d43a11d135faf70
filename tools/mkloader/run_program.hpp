// Runs a program with an argument vector, never through a shell, so no file name can change
// what is run.
#pragma once

#include <string>
#include <vector>

namespace mkloader {

// Throws std::runtime_error unless the program exits with status 0.
void run_program(const std::vector<std::string>& arguments);

}  // namespace mkloader
