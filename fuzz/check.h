#pragma once
// What a fuzz target does when a property fails: says which, shows the input, and aborts so that
// the fuzzer keeps the input and the corpus replay fails.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const uint8_t *data, size_t size)
{
    std::fprintf(stderr, "property failed: %s\ninput (%zu bytes):", what, size);
    for (size_t i = 0; i < size; ++i)
        std::fprintf(stderr, " %02x", data[i]);
    std::fprintf(stderr, "\n");
    std::abort();
}

} // namespace fuzz

#define FUZZ_CHECK(condition, data, size)                                                                    \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::fuzz::fail(#condition, data, size);                                                            \
    } while (false)
