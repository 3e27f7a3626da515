#include "socketio/SocketEngine.hpp"

#include <tavrin/Log.hpp>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json/parse.hpp>

#include <atomic>
#include <deque>
#include <optional>
#include <thread>
#include <type_traits>

namespace tavrin {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// One thread for every realtime connection of the process. At exit it is
// stopped and joined before OpenSSL's own exit cleanup runs (OpenSSL is
// initialised first, so its cleanup is registered first and runs last);
// connections still open then are left to the OS, and the context is never
// destroyed, so their objects are not touched again.
class IoThread {
public:
    IoThread() : io_(new asio::io_context(1)), work_(io_->get_executor()), thread_([io = io_] { run(*io); }) {}
    ~IoThread() {
        io_->stop();
        if (thread_.joinable()) thread_.join();
    }
    asio::io_context& context() { return *io_; }

private:
    // A handler that throws would otherwise end the thread and with it the
    // process; the connection it served ends at its deadline.
    static void run(asio::io_context& io) {
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::exception& e) {
                tavrin::log(std::string("SocketEngine: I/O handler failed: ") + e.what());
            } catch (...) {
                tavrin::log("SocketEngine: I/O handler failed");
            }
        }
    }

    asio::io_context* io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

asio::io_context& ioContext() {
    static const bool sslReady = OPENSSL_init_ssl(0, nullptr) == 1;
    (void)sslReady;
    static IoThread thread;
    return thread.context();
}

void engineLog(bool enabled, const std::string& line) {
    if (enabled) tavrin::log("SocketEngine: " + line);
}

// What the I/O side shares with the handle queue: the owner's handlers and
// whether the owner still wants to hear from this connection.
//
// The queue is held weakly: a delivery waiting on it holds the channel, so a
// channel owning its queue would keep both alive once everyone else let go.
// A queue that is gone has nobody left to deliver to.
struct Channel : std::enable_shared_from_this<Channel> {
    Channel(const std::shared_ptr<platform::Queue>& q, SocketEngine::Handlers h) : queue(q), handlers(std::move(h)) {}

    // `silenced` is written by close() on the handle queue and read there when
    // a delivery runs, so a close() wins over every delivery not yet run.
    void deliver(std::function<void(SocketEngine::Handlers&)> call) {
        auto target = queue.lock();
        if (!target) return;
        target->async([self = shared_from_this(), call = std::move(call)] {
            if (!self->silenced.load()) call(self->handlers);
        });
    }
    void deliverClose(const std::string& reason) {
        if (closeDelivered.exchange(true)) return;
        deliver([reason](SocketEngine::Handlers& h) {
            if (h.onClose) h.onClose(reason);
        });
    }

    std::weak_ptr<platform::Queue> queue;
    SocketEngine::Handlers handlers;
    std::atomic<bool> silenced{false};
    std::atomic<bool> closeDelivered{false};
};

class SessionBase {
public:
    virtual ~SessionBase() = default;
    virtual void start() = 0;
    virtual void write(std::string frame) = 0;
    virtual void close() = 0;
};

// The I/O context runs on its one thread, which orders every session's
// handlers as a strand would, without a strand's queue and lock.
using Executor = asio::io_context::executor_type;
// A plain socket on that executor: Beast's tcp_stream would add its own
// timeout layer and a type-erased executor to every read and write, and the
// session's one deadline covers what a timeout must.
using Socket = asio::basic_stream_socket<tcp, Executor>;

template <class Stream>
class Session final : public SessionBase, public std::enable_shared_from_this<Session<Stream>> {
    static constexpr bool kTls = !std::is_same_v<Stream, Socket>;

public:
    Session(SocketEngineOptions options, std::shared_ptr<Channel> channel, std::shared_ptr<ssl::context> tls)
        : options_(std::move(options)),
          channel_(std::move(channel)),
          tls_(std::move(tls)),
          executor_(ioContext().get_executor()),
          resolver_(executor_),
          deadline_(executor_),
          ws_(makeStream()) {}

    // Runs on the caller's thread: nothing else can reach the session yet,
    // and what it starts completes on the I/O thread, which the reactor orders
    // after it. The I/O thread first wakes for the connected socket, not for
    // a task that only starts connecting.
    void start() override { resolve(); }

    void write(std::string frame) override {
        asio::post(executor_, [self = this->shared_from_this(), frame = std::move(frame)]() mutable {
            if (self->done_ || self->closeQueued_) return;
            self->writes_.push_back(Outgoing{std::move(frame), false});
            self->pump();
        });
    }

    void close() override {
        asio::post(executor_, [self = this->shared_from_this()] {
            if (self->done_ || self->closeQueued_) return;
            engineLog(self->options_.log, "Engine is being closed");
            if (!self->open_) {
                self->finish(std::nullopt);
                return;
            }
            self->closeQueued_ = true;
            self->writes_.push_back(Outgoing{{}, true});
            self->pump();
        });
    }

private:
    struct Outgoing {
        std::string text;
        bool isClose = false;
    };

    Stream makeStream() {
        if constexpr (kTls) {
            return Stream(executor_, *tls_);
        } else {
            return Stream(executor_);
        }
    }

    auto& lowest() { return beast::get_lowest_layer(ws_); }

    template <class F>
    auto bound(F f) {
        return asio::bind_executor(executor_, std::move(f));
    }

    void resolve() {
        if (done_) return;
        engineLog(options_.log, std::string("Connecting to ") + (kTls ? "wss://" : "ws://") + options_.hostHeader +
                                    options_.target);
        // One deadline for every phase before the open packet.
        deadline_.expires_after(options_.connectTimeout);
        deadline_.async_wait(bound([self = this->shared_from_this()](const beast::error_code& ec) {
            if (!ec && !self->opened_) self->finish(std::string("connect timeout"));
        }));
        // An address needs no resolving: Asio would still hand it to its
        // resolver thread and back.
        beast::error_code notAnAddress;
        const auto address = asio::ip::make_address(options_.host, notAnAddress);
        if (!notAnAddress) {
            lowest().async_connect(tcp::endpoint(address, static_cast<unsigned short>(std::stoi(options_.port))),
                                   bound([self = this->shared_from_this()](const beast::error_code& ec) {
                                       self->onConnect(ec);
                                   }));
            return;
        }
        resolver_.async_resolve(options_.host, options_.port,
                                bound([self = this->shared_from_this()](const beast::error_code& ec,
                                                                        tcp::resolver::results_type results) {
                                    self->onResolve(ec, std::move(results));
                                }));
    }

    void onResolve(const beast::error_code& ec, tcp::resolver::results_type results) {
        if (done_) return;
        if (ec) return finish(ec.message());
        asio::async_connect(lowest(), results,
                            bound([self = this->shared_from_this()](const beast::error_code& ec, const tcp::endpoint&) {
                                self->onConnect(ec);
                            }));
    }

    void onConnect(const beast::error_code& ec) {
        if (done_) return;
        if (ec) return finish(ec.message());
        beast::error_code ignored;
        // Small frames (pongs, namespace packets) must not wait for Nagle.
        lowest().set_option(tcp::no_delay(true), ignored);
        if constexpr (kTls) {
            auto& tlsStream = ws_.next_layer();
            beast::error_code addressError;
            asio::ip::make_address(options_.host, addressError);
            if (addressError && !SSL_set_tlsext_host_name(tlsStream.native_handle(), options_.host.c_str()))
                return finish(std::string("cannot set the TLS server name"));
            tlsStream.set_verify_mode(ssl::verify_peer);
            tlsStream.set_verify_callback(ssl::host_name_verification(options_.host));
            tlsStream.async_handshake(ssl::stream_base::client,
                                      bound([self = this->shared_from_this()](const beast::error_code& ec) {
                                          if (self->done_) return;
                                          if (ec) return self->finish(self->tlsFailure(ec));
                                          self->handshake();
                                      }));
        } else {
            handshake();
        }
    }

    // The handshake's error, with the certificate check's own reason when that failed.
    std::string tlsFailure(const beast::error_code& ec) {
        std::string text = ec.message();
        if constexpr (kTls) {
            const auto result = SSL_get_verify_result(ws_.next_layer().native_handle());
            if (result != X509_V_OK) text += ": " + std::string(X509_verify_cert_error_string(result));
        }
        return text;
    }

    void handshake() {
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = options_.connectTimeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        if (options_.compress) {
            websocket::permessage_deflate deflate;
            deflate.client_enable = true;
            ws_.set_option(deflate);
        }
        ws_.set_option(websocket::stream_base::decorator([headers = options_.extraHeaders](websocket::request_type& req) {
            req.set(beast::http::field::user_agent, "TavrinVerify");
            for (const auto& [name, value] : headers) req.set(name, value);
        }));
        ws_.text(true);
        ws_.async_handshake(options_.hostHeader, options_.target,
                            bound([self = this->shared_from_this()](const beast::error_code& ec) {
                                if (self->done_) return;
                                if (ec) return self->finish(ec.message());
                                self->open_ = true;
                                self->read();
                                self->pump();
                            }));
    }

    void read() {
        ws_.async_read(buffer_, bound([self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
            self->onRead(ec);
        }));
    }

    void onRead(const beast::error_code& ec) {
        if (done_) return;
        // Our own close completes the read with an error; that is no news.
        if (ec && closeQueued_) return finish(std::nullopt);
        if (ec) {
            const bool peerClosed = ec == websocket::error::closed || ec == asio::error::eof ||
                                    ec == asio::error::connection_reset || ec == ssl::error::stream_truncated;
            return finish(opened_ && peerClosed ? std::string("transport close") : ec.message());
        }
        if (!ws_.got_text()) {
            // Binary attachments belong to binary events, which nothing here reads.
            engineLog(options_.log, "Ignoring a binary frame");
        } else {
            handle(beast::buffers_to_string(buffer_.data()));
        }
        buffer_.consume(buffer_.size());
        if (!done_) read();
    }

    void handle(const std::string& text) {
        auto frame = reader_.read(text);
        switch (frame.action) {
        case SocketEngineFrame::Action::ignore:
            if (!frame.text.empty()) engineLog(options_.log, frame.text);
            return;
        case SocketEngineFrame::Action::open:
            opened_ = true;
            deadline_.cancel();
            engineLog(options_.log, "Engine opened");
            // A close() that came first silenced the channel; the open is then
            // never delivered, and the message must not go out either.
            if (!options_.openMessage.empty() && !channel_->silenced.load()) {
                writes_.push_back(Outgoing{"4" + options_.openMessage, false});
                frame.open->sentOpenMessage = true;
                pump();
            }
            channel_->deliver([open = std::move(*frame.open)](SocketEngine::Handlers& h) {
                if (h.onOpen) h.onOpen(open);
            });
            return;
        case SocketEngineFrame::Action::ping:
            // Answered here, not on the handle queue: a busy main thread must
            // not make the server give up on us.
            writes_.push_front(Outgoing{"3" + frame.text, false});
            pump();
            channel_->deliver([](SocketEngine::Handlers& h) {
                if (h.onPing) h.onPing();
            });
            return;
        case SocketEngineFrame::Action::message:
            channel_->deliver([message = std::move(frame.text)](SocketEngine::Handlers& h) {
                if (h.onMessage) h.onMessage(message);
            });
            return;
        case SocketEngineFrame::Action::close:
            return finish(std::move(frame.text));
        }
    }

    // Writes one frame at a time: Beast allows a single write in flight.
    void pump() {
        if (!open_ || writing_ || writes_.empty() || done_) return;
        writing_ = true;
        if (writes_.front().isClose) {
            ws_.async_close(websocket::close_code::normal,
                            bound([self = this->shared_from_this()](const beast::error_code&) {
                                self->writing_ = false;
                                self->finish(std::nullopt);
                            }));
            return;
        }
        current_ = std::move(writes_.front().text);
        writes_.pop_front();
        ws_.async_write(asio::buffer(current_),
                        bound([self = this->shared_from_this()](const beast::error_code& ec, std::size_t) {
                            self->writing_ = false;
                            if (self->done_) return;
                            if (ec) return self->finish(ec.message());
                            self->pump();
                        }));
    }

    // Ends the connection once; `reason` is told to the owner unless it closed it.
    void finish(std::optional<std::string> reason) {
        if (done_) return;
        done_ = true;
        if (reason) {
            engineLog(options_.log, "Connection ended: " + *reason);
            channel_->deliverClose(*reason);
        }
        writes_.clear();
        deadline_.cancel();
        resolver_.cancel();
        beast::error_code ignored;
        lowest().shutdown(tcp::socket::shutdown_both, ignored);
        lowest().close(ignored);
    }

    SocketEngineOptions options_;
    std::shared_ptr<Channel> channel_;
    std::shared_ptr<ssl::context> tls_;
    Executor executor_;
    tcp::resolver resolver_;
    asio::steady_timer deadline_;
    websocket::stream<Stream> ws_;
    beast::flat_buffer buffer_;
    SocketEngineReader reader_;
    std::deque<Outgoing> writes_;
    std::string current_;
    bool writing_ = false;
    bool open_ = false;    // WebSocket handshake done
    bool opened_ = false;  // Engine.IO open packet seen
    bool closeQueued_ = false;
    bool done_ = false;
};

std::shared_ptr<ssl::context> makeTlsContext() {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    // The system store (SSL_CERT_FILE / SSL_CERT_DIR when the environment names one).
    context->set_default_verify_paths();
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

}  // namespace

struct SocketEngine::Impl {
    std::shared_ptr<Channel> channel;
    std::shared_ptr<SessionBase> session;
    bool started = false;
    bool closed = false;
};

SocketEngine::SocketEngine(SocketEngineOptions options, std::shared_ptr<platform::Queue> handleQueue,
                           Handlers handlers)
    : impl_(std::make_shared<Impl>()) {
    impl_->channel = std::make_shared<Channel>(handleQueue, std::move(handlers));
    if (options.secure) {
        impl_->session =
            std::make_shared<Session<beast::ssl_stream<Socket>>>(std::move(options), impl_->channel, makeTlsContext());
    } else {
        impl_->session = std::make_shared<Session<Socket>>(std::move(options), impl_->channel, nullptr);
    }
}

SocketEngine::~SocketEngine() { close(); }

std::optional<SocketEngineOpen> SocketEngine::readOpen(std::string_view text) {
    boost::system::error_code ec;
    auto value = boost::json::parse(text, ec);
    if (ec || !value.is_object()) return std::nullopt;
    const auto& object = value.get_object();
    // Bounded on both signs of the reader's integers: a server's 2^63-1 would
    // overflow the watchdog's delay (interval plus timeout, in nanoseconds).
    auto millis = [&](const char* key) -> std::optional<std::int64_t> {
        const auto* v = object.if_contains(key);
        if (!v) return std::nullopt;
        if (v->is_int64() && v->get_int64() >= 0 && v->get_int64() <= INT32_MAX) return v->get_int64();
        if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT32_MAX))
            return static_cast<std::int64_t>(v->get_uint64());
        return std::nullopt;
    };
    const auto* sid = object.if_contains("sid");
    auto interval = millis("pingInterval");
    auto timeout = millis("pingTimeout");
    if (!sid || !sid->is_string() || !interval || !timeout) return std::nullopt;
    SocketEngineOpen open;
    open.sid = std::string(sid->get_string());
    open.pingInterval = std::chrono::milliseconds(*interval);
    open.pingTimeout = std::chrono::milliseconds(*timeout);
    open.maxPayload = millis("maxPayload").value_or(0);
    return open;
}

SocketEngineFrame SocketEngineReader::read(std::string_view frame) {
    using Action = SocketEngineFrame::Action;
    if (frame.empty()) return {};
    const char type = frame.front();
    const std::string_view rest = frame.substr(1);
    if (!opened_) {
        if (type != '0') return {Action::ignore, "Ignoring a packet before the open packet", std::nullopt};
        auto open = SocketEngine::readOpen(rest);
        if (!open) return {Action::close, "invalid open packet", std::nullopt};
        opened_ = true;
        return {Action::open, {}, std::move(open)};
    }
    switch (type) {
    case '1': return {Action::close, "transport close", std::nullopt};
    case '2': return {Action::ping, std::string(rest), std::nullopt};
    case '4': return {Action::message, std::string(rest), std::nullopt};
    case '3':
    case '6': return {};
    default: return {Action::ignore, "Ignoring an unknown packet type", std::nullopt};
    }
}

bool SocketEngine::canSendHeader(std::string_view name, std::string_view value) {
    // Beast stores a header line's length in 16 bits and throws past it.
    constexpr std::size_t kMaxLine = 0xFFFF - 4;
    if (name.empty() || name.size() + value.size() > kMaxLine) return false;
    for (const unsigned char c : name)
        if (c <= 0x20 || c >= 0x7F || c == ':') return false;
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

void SocketEngine::connect() {
    if (impl_->started || impl_->closed) return;
    impl_->started = true;
    impl_->session->start();
}

void SocketEngine::send(std::string message) {
    if (impl_->closed) return;
    impl_->session->write("4" + message);
}

void SocketEngine::close() {
    if (impl_->closed) return;
    impl_->closed = true;
    impl_->channel->silenced.store(true);
    impl_->session->close();
}

}  // namespace tavrin
