/*
 * Maps the Events and QrStatus cases to and from their text names through two fixed tables indexed
 * by each case's integer value, so a case's position in its enum must equal its name's position in
 * its table. Lookup by name is a linear exact-match scan that returns the case at the matching
 * index, and the full Events list is built once from an index sequence.
 */
#include "enums/Events.hpp"
#include "enums/QrStatus.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace tavrin {
namespace {

constexpr auto kEventNames = std::to_array<std::string_view>({
    "isEventSupported",
    "success",
    "failure",
    "checkBiometric",
    "registerBiometric",
    "verifyBiometric",
    "registerAshield",
    "authenticateAshield",
    "registerFido",
    "signFido",
    "getFcmToken",
    "isJsFidoSupported",
    "registerSilentBinding",
    "verifySilentBinding",
    "readDeviceDetails",
    "copyToClipboard",
    "registerIproov",
    "verifyIproov",
    "getCurrentNetwork",
    "loadSekuraSessionUrl",
    "isCustomSchemeRegisteredOnApp",
});
// Only the size is checked; a table in a different order from the enum still compiles, and init
// and eventName would then disagree with the enum.
static_assert(kEventNames.size() == Events::count, "one name per Events case");

constexpr std::array<std::string_view, 4> kQrStatusNames = {"success", "failed", "cancelled", "encryptionKeyError"};

// Builds {E(0), E(1), …, E(N-1)}, which assumes the cases are numbered from 0 upward with no gaps
// and yields them in declaration order.
template <class E, std::size_t... I>
std::array<E, sizeof...(I)> enumerate(std::index_sequence<I...>) {
    return {E(static_cast<typename E::Value>(I))...};
}

template <class E, std::size_t N>
std::optional<E> byName(const std::array<std::string_view, N>& names, std::string_view name) {
    // The compare is exact and case-sensitive and the first match wins, so "Failed" finds nothing
    // while "failed" gives index 1, QrStatus::failed.
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return E(static_cast<typename E::Value>(i));
    return std::nullopt;
}

}  // namespace

const std::array<Events, Events::count>& Events::allValues() {
    // The function-local static is built once, even when the first calls come from several threads
    // at the same time.
    static const auto all = enumerate<Events>(std::make_index_sequence<Events::count>());
    return all;
}

std::optional<Events> Events::init(std::string_view rawValue) { return byName<Events>(kEventNames, rawValue); }

std::string_view Events::eventName() const { return kEventNames[value_]; }

std::optional<QrStatus> QrStatus::init(std::string_view rawValue) { return byName<QrStatus>(kQrStatusNames, rawValue); }

std::string_view QrStatus::rawValue() const { return kQrStatusNames[value_]; }

}  // namespace tavrin
