#pragma once

#include "platform/sim/SimPlatform.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::fuzz {

/// The simulated device every target shares, created once per process in a
/// fresh temporary folder and installed as the current platform. The
/// console is silenced: a fuzzer prints millions of lines otherwise.
sim::SimDevice& device();

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

/// Stops the run with a message libFuzzer reports as a crash, with the input
/// that broke the invariant saved as the reproducer.
[[noreturn]] void fail(const std::string& what);

}  // namespace tavrin::fuzz
