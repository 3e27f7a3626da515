/*
 * Owns the engine for one server URL and drives reconnection for the default socket on namespace
 * "/". make() turns the URL into engine options and returns null for an unusable URL or header.
 * openEngine() gives each engine handlers that capture a generation number, so callbacks from an
 * engine that was since closed or replaced are ignored. Every packet or ping moves a watchdog
 * deadline; silence past it, or an engine close, goes through lostConnection, which tells the
 * socket and may schedule a new engine after a backoff delay. socketDidLeave is the path for a
 * deliberate leave: it cancels any pending reconnect and closes the engine.
 */
#include "socketio/SocketManager.hpp"

#include "core/Url.hpp"
#include "socketio/SocketIOClient.hpp"

#include <tavrin/Log.hpp>

#include <algorithm>
#include <cctype>

namespace tavrin {
namespace {

std::string lower(std::string text) {
    // Going through unsigned char keeps tolower defined for bytes above 127; the scheme then
    // compares case-insensitively, so "WSS" counts as wss.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The engine's endpoint for a server URL; nothing for a URL this client
// cannot reach (another scheme, no host).
std::optional<SocketEngineOptions> endpointFor(std::string_view text, const std::string& path) {
    auto parsed = parseAbsoluteUrl(text);
    if (!parsed) return std::nullopt;
    const auto& url = *parsed;
    const auto scheme = lower(std::string(url.scheme()));
    bool secure = false;
    // https and wss both mean TLS, http and ws plain; the scheme picks only that and the default
    // port.
    if (scheme == "https" || scheme == "wss") {
        secure = true;
    } else if (scheme != "http" && scheme != "ws") {
        return std::nullopt;
    }
    if (!url.has_authority()) return std::nullopt;
    std::string host;
    std::string hostHeader;
    switch (url.host_type()) {
    case boost::urls::host_type::ipv6:
        host = std::string(url.host_ipv6_address().to_string());
        // Only the Host header brackets an IPv6 literal: the host "::1" gives the header "[::1]".
        hostHeader = "[" + host + "]";
        break;
    case boost::urls::host_type::ipv4:
        host = url.host_ipv4_address().to_string();
        hostHeader = host;
        break;
    case boost::urls::host_type::name:
        host = url.host_name();
        // host_name() is the decoded name used for resolving, while the header keeps the URL's
        // percent-encoded form.
        hostHeader = std::string(url.encoded_host_name());
        break;
    default:
        return std::nullopt;
    }
    // A host with no text or with an embedded NUL is rejected.
    if (host.empty() || host.find('\0') != std::string::npos) return std::nullopt;
    std::string port = secure ? "443" : "80";
    if (url.has_port()) {
        // port_number() is 0 for text past 65535 in some cases and wraps in
        // others; the digits are checked here instead.
        const auto text = std::string(url.port());
        // At most five digits keeps stoul far from overflow; "08080" passes, and the header then
        // carries ":8080".
        if (text.empty() || text.size() > 5) return std::nullopt;
        const auto number = std::stoul(text);
        if (number == 0 || number > 65535) return std::nullopt;
        port = std::to_string(number);
        hostHeader += ":" + port;
    }
    SocketEngineOptions options;
    options.secure = secure;
    options.host = std::move(host);
    options.port = std::move(port);
    options.hostHeader = std::move(hostHeader);
    // A path of "/socket.io/" gives "/socket.io/?EIO=4&transport=websocket".
    options.target = path + "?EIO=4&transport=websocket";
    return options;
}

}  // namespace

// Any path serves here, because only the scheme, host and port decide whether the URL is usable.
bool SocketManager::isUsableURL(std::string_view url) { return endpointFor(url, "/").has_value(); }

std::shared_ptr<SocketManager> SocketManager::make(std::string_view url, SocketManagerOptions options,
                                                   std::shared_ptr<platform::Queue> handleQueue) {
    if (!handleQueue) return nullptr;
    auto endpoint = endpointFor(url, options.path);
    if (!endpoint) return nullptr;
    for (const auto& [name, value] : options.extraHeaders) {
        // Checked before construction, so a header the engine cannot send yields a null manager
        // rather than one that connects with it.
        if (!SocketEngine::canSendHeader(name, value)) {
            if (options.log) tavrin::log("SocketManager: Refusing a handshake header it cannot send: " + name);
            return nullptr;
        }
    }
    endpoint->compress = options.compress;
    endpoint->log = options.log;
    endpoint->extraHeaders = options.extraHeaders;
    endpoint->connectTimeout = options.connectTimeout;
    std::shared_ptr<SocketManager> manager(
        new SocketManager(std::string(url), std::move(*endpoint), std::move(options), std::move(handleQueue)));
    // The socket holds the manager only weakly, so defaultSocket_ forms no ownership cycle.
    manager->defaultSocket_ = std::make_shared<SocketIOClient>(manager, "/", manager->options_.log);
    // Every engine opens for the default socket while it is connecting, so
    // the I/O thread sends its namespace connect the moment the server opens.
    manager->engineOptions_.openMessage = manager->defaultSocket_->connectPacket().encode();
    return manager;
}

SocketManager::SocketManager(std::string url, SocketEngineOptions engineOptions, SocketManagerOptions options,
                             std::shared_ptr<platform::Queue> handleQueue)
    : url_(std::move(url)),
      engineOptions_(std::move(engineOptions)),
      options_(std::move(options)),
      handleQueue_(std::move(handleQueue)),
      backoff_(options_.reconnectWait, options_.reconnectWaitMax, options_.randomizationFactor) {}

SocketManager::~SocketManager() {
    if (engine_) log("Manager is being released; closing its connection");
    closeEngine();
}

void SocketManager::connect() { defaultSocket_->connect(); }

void SocketManager::disconnect() {
    log("Manager closing");
    defaultSocket_->disconnect();
    // This runs even when the socket had already left, so any pending reconnect is cancelled and
    // any engine closed.
    socketDidLeave();
}

void SocketManager::openIfNeeded() {
    // An explicit connect turns reconnection back on after a leave turned it off.
    skipReconnect_ = false;
    // A live engine, or a reconnect already pending, will bring the connection up, so no second
    // engine is opened.
    if (engine_ || reconnectScheduled_) return;
    openEngine();
}

void SocketManager::openEngine() {
    // Each engine gets a new generation to compare against, so a late callback from a closed
    // engine, still waiting on the handle queue, is dropped.
    const auto generation = ++engineGeneration_;
    std::weak_ptr<SocketManager> weak = weak_from_this();
    SocketEngine::Handlers handlers;
    handlers.onOpen = [weak, generation](const SocketEngineOpen& open) {
        if (auto self = weak.lock()) self->engineDidOpen(generation, open);
    };
    handlers.onMessage = [weak, generation](const std::string& message) {
        if (auto self = weak.lock()) self->engineDidReceive(generation, message);
    };
    handlers.onPing = [weak, generation] {
        if (auto self = weak.lock()) self->engineDidPing(generation);
    };
    handlers.onClose = [weak, generation](const std::string& reason) {
        if (auto self = weak.lock()) self->engineDidClose(generation, reason);
    };
    log("Adding engine");
    // Reset so that isEngineOpen() reads false until this engine's open packet arrives.
    engineOpen_ = false;
    engine_ = std::make_unique<SocketEngine>(engineOptions_, handleQueue_, std::move(handlers));
    engine_->connect();
}

void SocketManager::closeEngine() {
    watchdogDeadline_.reset();
    engineOpen_ = false;
    // Moved out first: the engine's destructor must not find itself still held.
    auto engine = std::move(engine_);
    if (engine) engine->close();
}

void SocketManager::send(const SocketPacket& packet) {
    if (engine_) engine_->send(packet.encode());
}

void SocketManager::socketDidLeave() {
    // skipReconnect_ keeps a later lostConnection from scheduling a reconnect, and the generation
    // bump voids any reconnect timer already queued.
    skipReconnect_ = true;
    ++reconnectGeneration_;
    reconnectScheduled_ = false;
    closeEngine();
}

void SocketManager::engineDidOpen(std::uint64_t generation, const SocketEngineOpen& open) {
    if (generation != engineGeneration_ || !engine_) return;
    engineOpen_ = true;
    // A successful open restarts the backoff, so the next loss waits the shortest delay again.
    backoff_.reset();
    // The server pings every pingInterval and gives up after pingTimeout;
    // silence beyond both means the connection is gone even if TCP says not.
    watchdogDelay_ = open.pingInterval + open.pingTimeout;
    armWatchdog();
    log("Engine opened");
    // The local copy keeps the socket alive while its handlers run, even if one of them releases
    // the manager.
    auto socket = defaultSocket_;
    socket->engineDidOpen(open.sentOpenMessage);
}

void SocketManager::engineDidReceive(std::uint64_t generation, const std::string& message) {
    if (generation != engineGeneration_ || !engine_) return;
    // Every message counts as a sign of life, not only pings.
    armWatchdog();
    auto packet = SocketPacket::decode(message);
    if (!packet) {
        log("Got an invalid packet");
        return;
    }
    // Packets for any other namespace are dropped, since only the default socket is managed here.
    if (packet->nsp != defaultSocket_->nsp()) return;
    auto socket = defaultSocket_;
    socket->handlePacket(*packet);
}

void SocketManager::engineDidPing(std::uint64_t generation) {
    if (generation != engineGeneration_ || !engine_) return;
    armWatchdog();
}

void SocketManager::engineDidClose(std::uint64_t generation, const std::string& reason) {
    if (generation != engineGeneration_ || !engine_) return;
    lostConnection(reason);
}

void SocketManager::lostConnection(const std::string& reason) {
    // The engine is dropped first, so the generation checks reject anything more it delivers while
    // the socket's handlers run.
    closeEngine();
    const bool willReconnect = options_.reconnects && !skipReconnect_;
    // Keeps the socket (and, through the caller's lock, this manager) alive
    // while its handlers run; they may release the manager.
    auto socket = defaultSocket_;
    socket->engineDidClose(reason, willReconnect);
    // Checked after the handlers ran: one that called disconnect() has set skipReconnect_ and left
    // the socket disconnected, so nothing is scheduled.
    if (options_.reconnects && !skipReconnect_ && socket->status() == SocketIOStatus::connecting) scheduleReconnect();
}

// Every packet and ping moves the deadline; one timer follows it rather than
// one per packet. A timer already waiting that falls due no later than the
// deadline checks it then and waits again for the rest.
void SocketManager::armWatchdog() {
    // A zero delay, before any open or from a server that sends zeros, turns the watchdog off.
    if (watchdogDelay_.count() <= 0) return;
    const auto now = handleQueue_->now();
    watchdogDeadline_ = now + watchdogDelay_;
    // With a timer due at 45 s and a new deadline at 47 s, that timer fires, finds 2 s left and
    // waits again; only a nearer deadline starts a new timer.
    if (watchdogTimerDue_ && *watchdogTimerDue_ <= *watchdogDeadline_) return;
    startWatchdogTimer(now, *watchdogDeadline_);
}

void SocketManager::startWatchdogTimer(std::chrono::steady_clock::time_point now,
                                       std::chrono::steady_clock::time_point due) {
    // Recording the due time lets the callback tell whether it is still the current timer.
    watchdogTimerDue_ = due;
    std::weak_ptr<SocketManager> weak = weak_from_this();
    handleQueue_->asyncAfter(due - now, [weak, due] {
        auto self = weak.lock();
        // A timer that a nearer deadline replaced has nothing left to check.
        if (!self || self->watchdogTimerDue_ != due) return;
        self->watchdogTimerDue_.reset();
        self->watchdogDidFire();
    });
}

void SocketManager::watchdogDidFire() {
    // Once closeEngine has cleared the deadline or the engine is gone, a firing timer has nothing
    // to watch.
    if (!watchdogDeadline_ || !engine_) return;
    const auto now = handleQueue_->now();
    if (now < *watchdogDeadline_) {
        startWatchdogTimer(now, *watchdogDeadline_);
        return;
    }
    log("Ping timeout");
    lostConnection("ping timeout");
}

void SocketManager::scheduleReconnect() {
    // Only one reconnect attempt is pending at a time.
    if (reconnectScheduled_) return;
    reconnectScheduled_ = true;
    const auto delay = backoff_.duration();
    // The generation lets socketDidLeave cancel this timer by bumping reconnectGeneration_ instead
    // of removing the queued task.
    const auto generation = ++reconnectGeneration_;
    log("Trying to reconnect in " + std::to_string(delay.count()) + " ms (attempt " +
        std::to_string(backoff_.attempts()) + ")");
    std::weak_ptr<SocketManager> weak = weak_from_this();
    handleQueue_->asyncAfter(delay, [weak, generation] {
        auto self = weak.lock();
        if (!self || generation != self->reconnectGeneration_) return;
        self->reconnectScheduled_ = false;
        // A leave since scheduling, or an engine that already exists, makes this attempt
        // unnecessary.
        if (self->skipReconnect_ || self->engine_) return;
        self->openEngine();
    });
}

void SocketManager::log(const std::string& line) const {
    if (options_.log) tavrin::log("SocketManager: " + line);
}

}  // namespace tavrin
