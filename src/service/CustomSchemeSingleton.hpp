#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

/// Ends a subscription when cancelled or destroyed.
class Cancellable {
public:
    Cancellable() = default;
    explicit Cancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Cancellable(Cancellable&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Cancellable& operator=(Cancellable&& other) noexcept {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Cancellable(const Cancellable&) = delete;
    Cancellable& operator=(const Cancellable&) = delete;
    ~Cancellable() { cancel(); }

    void cancel() {
        if (auto cancel = std::exchange(cancel_, {})) cancel();
    }

private:
    std::function<void()> cancel_;
};

/// Hands each text sent to the subscribers of the moment, on the sending
/// thread; keeps no value and replays nothing.
class PassthroughSubject {
public:
    using Receiver = std::function<void(const std::string&)>;
    /// Whether a subscriber takes a text; one it does not take leaves it as it was.
    using Filter = std::function<bool(const std::string&)>;

    /// `receiver` hears every later text that `accepts` takes (every text
    /// without one) until the subscription ends; with `firstOnly` it hears
    /// one text and the subscription ends by itself.
    Cancellable sink(Receiver receiver, bool firstOnly = false, Filter accepts = {});
    /// Whether a subscriber took `value`.
    bool send(const std::string& value);

private:
    struct Subscriber {
        Receiver receiver;
        bool firstOnly = false;
        Filter accepts;
        bool done = false;
    };
    struct State {
        std::mutex mutex;
        std::vector<std::shared_ptr<Subscriber>> subscribers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// A read-only view of a subject.
class StringPublisher {
public:
    explicit StringPublisher(PassthroughSubject& subject) : subject_(&subject) {}
    /// Every later text.
    Cancellable sink(PassthroughSubject::Receiver receiver) const { return subject_->sink(std::move(receiver)); }
    /// The next text only (`first()` followed by `sink`); with `accepts`, the
    /// next text it takes (`first(where:)`).
    Cancellable sinkFirst(PassthroughSubject::Receiver receiver, PassthroughSubject::Filter accepts = {}) const {
        return subject_->sink(std::move(receiver), true, std::move(accepts));
    }

private:
    PassthroughSubject* subject_;
};

/// The process's return stream: the web URLs that outside identity apps send
/// the user back with. A session screen takes the first one that is the
/// return of the hand-off its page sent out; anyone can open a return link,
/// so a session ignores every other.
class CustomSchemeSingleton {
public:
    static CustomSchemeSingleton& shared();

    CustomSchemeSingleton(const CustomSchemeSingleton&) = delete;
    CustomSchemeSingleton& operator=(const CustomSchemeSingleton&) = delete;

    /// A new view of the stream at every call.
    StringPublisher streamPublisher() { return StringPublisher(streamFutureSubject_); }

    /// The last text a subscriber took (for the life of the process), or nothing.
    std::optional<std::string> lastSentData() const;

    /// Publishes `text` to the current subscribers, on the calling thread,
    /// unless it equals the last text taken. A text no subscriber takes (none
    /// listens, or none waits for it) is dropped with a console line and
    /// leaves no trace: a forged copy of a session's return URL sent early
    /// must not make the real one a repeat.
    void sendData(const std::string& text);

    /// A new hand-off will come back with one of `texts`: none of them counts
    /// as a repeat of the last text taken (another session may have come back
    /// through the same fixed return URL).
    void forget(std::initializer_list<std::string> texts);

private:
    CustomSchemeSingleton() = default;

    PassthroughSubject streamFutureSubject_;
    mutable std::mutex mutex_;
    std::optional<std::string> lastSentData_;
};

}  // namespace tavrin
