#pragma once

// The reader an outside app is expected to be: split the query at "&", each
// item at its first "=", decode percent-escapes once. Written by hand so that
// the hand-off rewrite is not checked against the library that wrote it.
// Header-only: the unit tests and the fuzz targets both use it.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::test {

inline std::vector<std::pair<std::string, std::string>> readQuery(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> items;
    auto q = url.find('?');
    if (q == std::string::npos) return items;
    std::string query = url.substr(q + 1);
    if (auto hash = query.find('#'); hash != std::string::npos) query.resize(hash);
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    auto decode = [&](std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
                out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    std::size_t start = 0;
    while (start <= query.size()) {
        auto amp = query.find('&', start);
        std::string item = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = item.find('=');
        items.emplace_back(decode(item.substr(0, eq)), eq == std::string::npos ? "" : decode(item.substr(eq + 1)));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return items;
}

}  // namespace tavrin::test
