// The names of an enumeration's cases, in the order of its list of cases.

#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace tavrin::test {

template <class E, std::size_t N, class Name>
std::vector<std::string> names(const std::array<E, N>& all, Name name) {
    std::vector<std::string> out;
    for (const auto& e : all) out.emplace_back(name(e));
    return out;
}

}  // namespace tavrin::test
