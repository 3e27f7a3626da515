/*
 * Masks bearer tokens and named query values so that console text shows only a short prefix and
 * the hidden length.
 */
#include "core/Redact.hpp"

namespace tavrin {

std::string maskedSecret(std::string_view secret) {
    // A 10-character secret "abcdefghij" becomes "abcd...<6 chars hidden>"; one of 8 becomes "<8
    // chars hidden>".
    if (secret.size() <= 8) return "<" + std::to_string(secret.size()) + " chars hidden>";
    return std::string(secret.substr(0, 4)) + "...<" + std::to_string(secret.size() - 4) + " chars hidden>";
}

std::string maskQueryValue(std::string_view text, std::string_view name) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        out += c;
        ++i;
        // An item starts after "?" or "&".
        if ((c != '?' && c != '&') || text.substr(i, name.size()) != name || i + name.size() >= text.size() ||
            text[i + name.size()] != '=')
            continue;
        // The name matched directly after "?" or "&" and is followed by "="; the value runs to the
        // next "&", "#" or the end.
        const std::size_t valueStart = i + name.size() + 1;
        std::size_t valueEnd = text.find_first_of("&#", valueStart);
        if (valueEnd == std::string_view::npos) valueEnd = text.size();
        out.append(text.substr(i, name.size() + 1));
        out += maskedSecret(text.substr(valueStart, valueEnd - valueStart));
        // Resuming at the "&" or "#" copies it on the next pass, so a following item can match
        // too.
        i = valueEnd;
    }
    return out;
}

}  // namespace tavrin
