/*
 * Provides the simulated device that every fuzz target shares and the stop used when an invariant
 * breaks; the device is built lazily on the first call, with logging silenced, then installed as
 * the platform.
 */
#include "FuzzSupport.hpp"

#include <tavrin/Log.hpp>
#include <tavrin/platform/Platform.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace tavrin::fuzz {

sim::SimDevice& device() {
    static sim::SimDevice* instance = [] {
        setLogSink([](std::string_view) {});
        // mkdtemp overwrites the trailing XXXXXX in place, so the pattern must be a writable
        // array, not a string literal.
        char pattern[] = "/tmp/tavrin-fuzz-XXXXXX";
        const char* root = ::mkdtemp(pattern);
        if (!root) fail("cannot create a temporary folder");
        auto* made = new sim::SimDevice(sim::makeDevice(root));
        platform::install(made->platform);
        return made;
    }();
    return *instance;
}

void fail(const std::string& what) {
    std::fprintf(stderr, "INVARIANT BROKEN: %s\n", what.c_str());
    std::abort();
}

}  // namespace tavrin::fuzz
