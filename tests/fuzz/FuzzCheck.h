#pragma once

// How a fuzz target says that an invariant broke: a message, then an abort libFuzzer reports.

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void Broken(const char* what)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void Check(bool holds, const char* what)
{
    if (!holds)
        Broken(what);
}
