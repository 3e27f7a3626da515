/*
 * Keeps a metadata output's delegate, delivery queue and wanted object types under one mutex, and
 * forwards the wanted objects of each batch to the delegate on that queue.
 */
#include <tavrin/platform/QueuedMetadataOutput.hpp>

#include <algorithm>

namespace tavrin {

void QueuedMetadataOutput::setMetadataObjectsDelegate(std::weak_ptr<platform::MetadataOutputObjectsDelegate> delegate,
                                                      std::shared_ptr<platform::Queue> queue) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

void QueuedMetadataOutput::setMetadataObjectTypes(std::vector<std::string> types) {
    std::lock_guard lock(mutex_);
    types_ = std::move(types);
}

std::vector<std::string> QueuedMetadataOutput::metadataObjectTypes() const {
    std::lock_guard lock(mutex_);
    return types_;
}

bool QueuedMetadataOutput::deliver(const std::vector<platform::MetadataObject>& objects) {
    std::lock_guard lock(mutex_);
    std::vector<platform::MetadataObject> chosen;
    // Objects keep their input order and duplicates stay: with types {"qr"}, the batch [qr, ean,
    // qr] becomes [qr, qr].
    for (const auto& object : objects)
        if (std::find(types_.begin(), types_.end(), object.type) != types_.end()) chosen.push_back(object);
    // Nothing is posted, and false returned, when no object matches, no queue is set or the
    // delegate is already gone.
    if (chosen.empty() || !queue_ || delegate_.expired()) return false;
    // The weak delegate is locked only when the task runs, so a delegate released in between gets
    // no call.
    queue_->async([delegate = delegate_, chosen = std::move(chosen)] {
        if (auto d = delegate.lock()) d->metadataOutput(chosen);
    });
    return true;
}

}  // namespace tavrin
