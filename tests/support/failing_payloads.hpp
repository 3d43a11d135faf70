// The payloads that must stop the boot: a rejected properties byte, and streams cut short,
// made from one good stream. Shared by the boot sequence's host tests and the boots on the
// emulated board, so both prove the same failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace test_support {

enum class Failure { bad_properties, data_error };

struct FailingPayload {
  const char* name;
  std::vector<uint8_t> payload;
  Failure failure;
};

inline std::vector<FailingPayload> failing_payloads(const std::vector<uint8_t>& good) {
  auto with_properties = [&](uint8_t properties) {
    std::vector<uint8_t> payload = good;
    payload[0] = properties;
    return payload;
  };
  auto cut = [&](std::size_t length) {
    return std::vector<uint8_t>(good.begin(), good.begin() + length);
  };
  constexpr std::size_t HEADER_SIZE = 13;
  return {
      {"properties byte 225", with_properties(225), Failure::bad_properties},
      {"properties byte 255", with_properties(255), Failure::bad_properties},
      {"cut inside the first five range-coded bytes", cut(HEADER_SIZE + 3), Failure::data_error},
      {"cut in the middle", cut(good.size() / 2), Failure::data_error},
  };
}

}  // namespace test_support
