#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/Camera.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin {

/// The metadata output's bookkeeping every camera family shares: the delegate
/// (held weakly) with its queue, and the chosen types. Thread-safe: a camera
/// delivers from its own threads.
class TAVRIN_API QueuedMetadataOutput : public platform::MetadataOutput {
public:
    void setMetadataObjectsDelegate(std::weak_ptr<platform::MetadataOutputObjectsDelegate> delegate,
                                    std::shared_ptr<platform::Queue> queue) override;
    void setMetadataObjectTypes(std::vector<std::string> types) override;
    std::vector<std::string> metadataObjectTypes() const override;

    /// Posts the objects of the chosen types, when there are any, as one
    /// delivery to the delegate's queue. Returns whether one was posted.
    bool deliver(const std::vector<platform::MetadataObject>& objects);

private:
    mutable std::mutex mutex_;
    std::weak_ptr<platform::MetadataOutputObjectsDelegate> delegate_;
    std::shared_ptr<platform::Queue> queue_;
    std::vector<std::string> types_;
};

}  // namespace tavrin
