#pragma once

#include <tavrin/Export.h>

#include "../linux/SystemPasskeyAuthenticator.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace tavrin::gtk {

/// Asks for a security key's PIN in a small modal window over the
/// application's active window (the "touch your security key" alert while a
/// key works): a password entry, "Cancel" and "Continue". Enter or
/// "Continue" answers with the PIN; "Cancel" or closing the window answers
/// with nothing. Each request answers once. Main thread only.
class TAVRIN_API GtkSecurityKeyPinPrompt final : public linux_::SecurityKeyPinPrompt {
public:
    void askPin(std::optional<int> retries, std::function<void(std::optional<std::string>)> answer) override;
};

}  // namespace tavrin::gtk
