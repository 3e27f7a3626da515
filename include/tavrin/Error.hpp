#pragma once

#include <tavrin/Export.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace tavrin {

/// An error as the SDK reports it: a domain, an integer code and an optional
/// human-readable description. It travels as a value through completions and
/// is thrown only by the operations whose contract says they fail.
class TAVRIN_API Error : public std::exception {
public:
    Error(std::string domain, std::int64_t code,
          std::optional<std::string> localizedDescription = std::nullopt);

    const std::string& domain() const noexcept { return domain_; }
    std::int64_t code() const noexcept { return code_; }
    const std::optional<std::string>& localizedDescription() const noexcept { return description_; }

    /// The one fixed text form, also returned by what():
    /// `Error Domain=<domain> Code=<code> "<description or (null)>"`.
    const std::string& text() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    bool operator==(const Error& other) const noexcept {
        return domain_ == other.domain_ && code_ == other.code_ && description_ == other.description_;
    }

private:
    std::string domain_;
    std::int64_t code_;
    std::optional<std::string> description_;
    std::string text_;
};

}  // namespace tavrin
