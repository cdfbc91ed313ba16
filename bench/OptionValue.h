#pragma once
// The benchmarks' command lines: options, some followed by a value.

#include <string>

// The word after the option at argv[i], moving i onto it; calls `usage` (which does not return)
// with "missing value after OPTION" when there is none.
template <typename Usage>
std::string OptionValue(int argc, char** argv, int& i, Usage usage) {
    if (i + 1 >= argc) {
        usage(("missing value after " + std::string(argv[i])).c_str());
    }
    return argv[++i];
}
