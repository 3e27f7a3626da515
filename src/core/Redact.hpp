#pragma once

#include <string>
#include <string_view>

namespace tavrin {

/// A secret (a bearer token) as the console may show it: its first 4
/// characters and how many are hidden; enough to tell two tokens apart, never
/// enough to use one. A secret of 8 characters or fewer shows none of them.
std::string maskedSecret(std::string_view secret);

/// `text` with the value of every query item named `name` masked by
/// maskedSecret(); the rest stays as it was. Works on any text, URL or not.
std::string maskQueryValue(std::string_view text, std::string_view name);

}  // namespace tavrin
