#pragma once

// A local HTTP(S) server on 127.0.0.1 (libsoup's, in the test's own process and
// main context) serving pages by path, for the GTK tests and the web-view
// benchmark.

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::test {

/// Pages by path; "/redirect" sends to "/page", other redirects and bodiless
/// answers (204) as set; "/cookie" sets a cookie; "/silent" is never
/// answered; a held path waits until release(). Names under ".localhost"
/// reach it too (GLib resolves them to loopback): urlOn().
class LocalServer {
public:
    using Lines = std::vector<std::string>;
    using Headers = std::vector<std::pair<std::string, std::string>>;

    /// Plain HTTP, or HTTPS with `certificate` (which no one trusts).
    explicit LocalServer(GTlsCertificate* certificate = nullptr)
        : server_(soup_server_new("tls-certificate", certificate, nullptr)), scheme_(certificate ? "https" : "http") {
        soup_server_add_handler(server_, nullptr, handle, this, nullptr);
        GError* error = nullptr;
        soup_server_listen_local(server_, 0,
                                 static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                                      (certificate ? SOUP_SERVER_LISTEN_HTTPS : 0)),
                                 &error);
        if (error) {
            std::string text = error->message;
            g_error_free(error);
            g_object_unref(server_);
            throw std::runtime_error(text);
        }
        GSList* uris = soup_server_get_uris(server_);
        port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    ~LocalServer() {
        soup_server_disconnect(server_);
        g_object_unref(server_);
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    std::string url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    /// The URL of `path` under the host name `host` ("flow.localhost").
    std::string urlOn(const std::string& host, const std::string& path) const {
        return scheme_ + "://" + host + ":" + std::to_string(port_) + path;
    }
    /// Requests of `path` are sent on to `location` (any URL) with a 302.
    void redirect(const std::string& path, std::string location) { redirects_[path] = std::move(location); }
    /// Requests of `path` are answered `status` with no body ("204 No Content").
    void empty(const std::string& path, unsigned status, Headers headers = {}) {
        empties_[path] = {status, std::move(headers)};
    }
    /// Serves `html` at `path` with `headers` besides the content type.
    void page(const std::string& path, std::string html, Headers headers = {}) {
        pages_[path] = {std::move(html), std::move(headers)};
    }
    /// The Cookie headers the server was sent, one per request of `path`.
    Lines cookiesSent(const std::string& path) const {
        auto it = cookies_.find(path);
        return it == cookies_.end() ? Lines{} : it->second;
    }
    /// Every request so far, in order: "<method> <path>[?<query>] <body>"
    /// (a POST of a status report: "POST /status?key=req {"status":"403"}").
    Lines requests() const { return requests_; }
    /// Requests of `path` wait, unanswered, until release().
    void hold(const std::string& path) { held_[path]; }
    /// Whether a request of the held `path` is waiting.
    bool isWaiting(const std::string& path) const {
        auto it = held_.find(path);
        return it != held_.end() && !it->second.empty();
    }
    /// Answers the waiting requests of `path` and stops holding it.
    void release(const std::string& path) {
        auto it = held_.find(path);
        if (it == held_.end()) return;
        auto waiting = std::move(it->second);
        held_.erase(it);
        for (auto* message : waiting) {
            respond(message, path);
            soup_server_message_unpause(message);
        }
    }

private:
    struct Page {
        std::string html;
        Headers headers;
    };

    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
        auto* self = static_cast<LocalServer*>(data);
        GUri* uri = soup_server_message_get_uri(message);
        const char* query = g_uri_get_query(uri);
        SoupMessageBody* body = soup_server_message_get_request_body(message);
        GBytes* bytes = soup_message_body_flatten(body);
        gsize size = 0;
        const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        self->requests_.push_back(std::string(soup_server_message_get_method(message)) + " " + path +
                                  (query ? std::string("?") + query : std::string()) + " " +
                                  std::string(text ? text : "", size));
        g_bytes_unref(bytes);
        SoupMessageHeaders* in = soup_server_message_get_request_headers(message);
        const char* cookie = soup_message_headers_get_one(in, "Cookie");
        self->cookies_[path].push_back(cookie ? cookie : "");
        if (std::string(path) == "/redirect") {
            soup_server_message_set_redirect(message, 302, "/page");
            return;
        }
        if (auto redirect = self->redirects_.find(path); redirect != self->redirects_.end()) {
            soup_server_message_set_redirect(message, 302, redirect->second.c_str());
            return;
        }
        if (std::string(path) == "/silent") {
            soup_server_message_pause(message);  // never answered
            return;
        }
        if (auto held = self->held_.find(path); held != self->held_.end()) {
            held->second.push_back(message);
            soup_server_message_pause(message);
            return;
        }
        self->respond(message, path);
    }

    void respond(SoupServerMessage* message, const std::string& path) {
        SoupMessageHeaders* out = soup_server_message_get_response_headers(message);
        if (path == "/cookie") soup_message_headers_append(out, "Set-Cookie", "sid=abc; Path=/");
        if (auto empty = empties_.find(path); empty != empties_.end()) {
            for (const auto& [name, value] : empty->second.second)
                soup_message_headers_append(out, name.c_str(), value.c_str());
            soup_server_message_set_status(message, empty->second.first, nullptr);
            return;
        }
        auto it = pages_.find(path);
        if (it == pages_.end()) {
            soup_server_message_set_status(message, 404, nullptr);
            return;
        }
        for (const auto& [name, value] : it->second.headers) soup_message_headers_append(out, name.c_str(), value.c_str());
        soup_server_message_set_status(message, 200, nullptr);
        soup_server_message_set_response(message, "text/html; charset=utf-8", SOUP_MEMORY_COPY,
                                         it->second.html.data(), it->second.html.size());
    }

    SoupServer* server_;
    std::string scheme_;
    int port_ = 0;
    std::map<std::string, Page> pages_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, std::pair<unsigned, Headers>> empties_;
    std::map<std::string, Lines> cookies_;
    Lines requests_;
    std::map<std::string, std::vector<SoupServerMessage*>> held_;
};

/// A 127.0.0.1 port held by a socket that does not listen: connections to it
/// are refused, and no other program can take the port while this lives.
class RefusedPort {
public:
    RefusedPort() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (socket_ >= 0) ::close(socket_);
            throw std::runtime_error("no loopback port to hold");
        }
        port_ = ntohs(address.sin_port);
    }
    ~RefusedPort() { ::close(socket_); }
    RefusedPort(const RefusedPort&) = delete;
    RefusedPort& operator=(const RefusedPort&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int socket_;
    int port_ = 0;
};

}  // namespace tavrin::test
