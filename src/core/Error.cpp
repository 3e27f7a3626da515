/*
 * Builds an error and precomputes its text, such as Error Domain=X Code=260 "(null)" when it has
 * no description.
 */
#include <tavrin/Error.hpp>

namespace tavrin {

Error::Error(std::string domain, std::int64_t code, std::optional<std::string> localizedDescription)
    : domain_(std::move(domain)), code_(code), description_(std::move(localizedDescription)) {
    text_ = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
            (description_ ? *description_ : std::string("(null)")) + "\"";
}

}  // namespace tavrin
