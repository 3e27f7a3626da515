#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavrin {

/// The bridge action names; each case's text is its name.
class Events {
public:
    enum Value : std::uint8_t {
        isEventSupported,
        success,
        failure,
        checkBiometric,
        registerBiometric,
        verifyBiometric,
        registerAshield,
        authenticateAshield,
        registerFido,
        signFido,
        getFcmToken,
        isJsFidoSupported,
        registerSilentBinding,
        verifySilentBinding,
        readDeviceDetails,
        copyToClipboard,
        registerIproov,
        verifyIproov,
        getCurrentNetwork,
        loadSekuraSessionUrl,
        isCustomSchemeRegisteredOnApp,
    };
    static constexpr std::size_t count = 21;

    constexpr Events(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    /// Every action, in the order handlers are registered and supported events listed.
    static const std::array<Events, count>& allValues();

    /// init(rawValue:): the action whose name equals `rawValue` exactly, or nothing.
    static std::optional<Events> init(std::string_view rawValue);

    std::string_view eventName() const;
    std::string_view rawValue() const { return eventName(); }

private:
    Value value_;
};

// A case added after the last one must raise the count (and the name table with it).
static_assert(Events::count == Events::isCustomSchemeRegisteredOnApp + 1, "Events::count is the number of cases");

}  // namespace tavrin
