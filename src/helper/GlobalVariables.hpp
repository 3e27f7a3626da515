#pragma once

#include <mutex>
#include <string>

namespace tavrin {

/// A process-wide holder, created on first use.
class GlobalVariables {
public:
    static GlobalVariables& shared();

    std::string fcmToken() const;
    void setFcmToken(std::string token);

private:
    GlobalVariables() = default;
    mutable std::mutex mutex_;
    std::string fcmToken_;
};

}  // namespace tavrin
