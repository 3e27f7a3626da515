#pragma once

#include <tavrin/platform/Platform.hpp>

#include <initializer_list>
#include <memory>
#include <string_view>

namespace tavrin {

/// A member of the platform bundle an object cannot work without.
enum class PlatformService { mainQueue, dispatch, userDefaults, deviceFacts, appBundle };

/// Returns `platform` when it is there and holds every service in `needs`;
/// otherwise throws std::invalid_argument naming `user` and the first missing
/// one. Objects call it while they are built, so a bundle that lacks a service
/// fails at once with its name rather than later on a null service.
std::shared_ptr<const platform::Platform> requirePlatform(std::shared_ptr<const platform::Platform> platform,
                                                          std::string_view user,
                                                          std::initializer_list<PlatformService> needs);

}  // namespace tavrin
