#include "platform/linux/CurlHttpClient.hpp"

#include "platform/linux/CurlErrorMapping.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrin::linux_ {
namespace {

using platform::HttpRequest;
using platform::HttpResponse;

void stopAllClientsAtExit();

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // OpenSSL registers its own exit-time cleanup while curl initialises it;
        // exit handlers run in reverse order, so this one stops the workers first.
        // A client still alive at exit (held by a static) would otherwise run
        // its transfers on freed TLS state.
        std::atexit(stopAllClientsAtExit);
    });
}

/// One exchange: its easy handle and everything curl writes into while it runs.
struct Transfer {
    HttpRequest request;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Bytes body;
    std::FILE* file = nullptr;
    std::filesystem::path filePath;
    bool fileFailed = false;
    /// The most body bytes kept in memory; 0 for a download to a file.
    std::size_t bodyLimit = 0;
    /// The status of the answer whose headers are arriving.
    long answerStatus = 0;
    /// Why a callback stopped the exchange, as the curl failure it stands for.
    std::optional<CURLcode> refusal;
    HttpResponse response;
    platform::HttpClient::DataCompletion dataCompletion;
    platform::HttpClient::DownloadCompletion downloadCompletion;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
        if (file) std::fclose(file);
    }
};

std::size_t writeToBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (transfer->file) {
        if (std::fwrite(data, 1, length, transfer->file) != length) {
            transfer->fileFailed = true;
            return 0;
        }
        return length;
    }
    if (transfer->bodyLimit != 0 && length > transfer->bodyLimit - transfer->body.size()) {
        transfer->refusal = CURLE_FILESIZE_EXCEEDED;
        return 0;
    }
    transfer->body.insert(transfer->body.end(), data, data + length);
    return length;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

bool equalsNoCase(std::string_view text, std::string_view other) {
    return text.size() == other.size() && startsWithNoCase(text, other);
}

// curl follows the Location of every 3xx answer but 304.
bool isRedirectStatus(long status) { return status >= 300 && status < 400 && status != 304; }

std::string trim(std::string text) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

/// Keeps the headers of the last answer only: a redirect's headers are dropped
/// when the next status line comes.
std::size_t readHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
        transfer->response.headers.clear();
        transfer->answerStatus = 0;
        if (const auto space = line.find(' '); space != std::string::npos)
            std::from_chars(line.data() + space + 1, line.data() + line.size(), transfer->answerStatus);
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        auto name = trim(line.substr(0, colon));
        auto value = trim(line.substr(colon + 1));
        // A redirect from https to http would send the request's headers
        // (a bearer token among them) in the clear: stop before it is followed.
        if (isRedirectStatus(transfer->answerStatus) && equalsNoCase(name, "location") &&
            startsWithNoCase(value, "http:")) {
            char* current = nullptr;
            curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &current);
            if (current && startsWithNoCase(current, "https:")) {
                transfer->refusal = CURLE_USE_SSL_FAILED;
                return 0;
            }
        }
        transfer->response.headers.emplace_back(std::move(name), std::move(value));
    }
    return length;
}

/// The error for a transfer that ended with `code`.
Error transferError(const Transfer& transfer, CURLcode code) {
    if (transfer.refusal) return urlErrorFromCurl(*transfer.refusal);
    return urlErrorFromCurl(transfer.fileFailed ? CURLE_WRITE_ERROR : code);
}

/// Sets up `transfer->easy` for its request. False when curl refused a setting.
bool configure(Transfer& transfer, const std::string& trustedCertificates) {
    CURL* easy = curl_easy_init();
    if (!easy) return false;
    transfer.easy = easy;
    const auto& request = transfer.request;
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 16L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // The system store where OpenSSL looks for it, as the realtime channel
    // does: the environment may name another file or folder. A file of
    // private CAs given to the client wins over both.
    if (!trustedCertificates.empty()) {
        set(CURLOPT_CAINFO, trustedCertificates.c_str());
    } else {
        if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) set(CURLOPT_CAINFO, file);
        if (const char* folder = std::getenv("SSL_CERT_DIR"); folder && *folder) set(CURLOPT_CAPATH, folder);
    }
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_ERRORBUFFER, transfer.errorBuffer);
    set(CURLOPT_WRITEFUNCTION, &writeToBody);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_HEADERFUNCTION, &readHeader);
    set(CURLOPT_HEADERDATA, &transfer);
    // A declared length past the cap is refused before the body comes.
    if (transfer.bodyLimit != 0) set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.bodyLimit));
    // The request timeout is an idle limit, as on phones: a slow but moving
    // download is not cut off, a silent peer is.
    const long timeoutMs = static_cast<long>(std::max<std::int64_t>(request.timeout.count(), 1));
    set(CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, std::max(1L, (timeoutMs + 999) / 1000));

    if (request.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        set(CURLOPT_POST, 1L);
    } else if (request.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        set(CURLOPT_COPYPOSTFIELDS, reinterpret_cast<const char*>(request.body->data()));
    } else if (request.method == "POST") {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        set(CURLOPT_COPYPOSTFIELDS, "");
    }

    for (const auto& [name, value] : request.headers) {
        // A header value that breaks the line would let a caller's text add
        // headers of its own.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos)
            continue;
        transfer.headerList = curl_slist_append(transfer.headerList, (name + ": " + value).c_str());
    }
    // curl would otherwise wait for "100 Continue" before sending a larger body.
    transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
    set(CURLOPT_HTTPHEADER, transfer.headerList);
    return ok;
}

std::optional<std::filesystem::path> openTemporaryFile(Transfer& transfer) {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string pattern = (dir / "tavrin-download-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return std::nullopt;
    transfer.file = ::fdopen(fd, "wb");
    if (!transfer.file) {
        ::close(fd);
        std::filesystem::remove(pattern, ec);
        return std::nullopt;
    }
    transfer.filePath = pattern;
    return transfer.filePath;
}

}  // namespace

struct CurlHttpClient::Impl {
    std::shared_ptr<platform::Queue> callbackQueue;
    std::string trustedCertificates;
    CURLM* multi = nullptr;
    std::mutex mutex;
    std::deque<std::unique_ptr<Transfer>> incoming;
    std::vector<std::unique_ptr<Transfer>> running;  // worker thread only
    bool stopping = false;
    std::thread worker;

    void start(std::unique_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex);
            if (!stopping) {
                incoming.push_back(std::move(transfer));
                transfer = nullptr;
            }
        }
        if (transfer) return finish(std::move(transfer), CURLE_ABORTED_BY_CALLBACK);
        curl_multi_wakeup(multi);
    }

    /// Posts the completion of `transfer` with curl's outcome to the callback queue.
    void finish(std::unique_ptr<Transfer> transfer, CURLcode code) {
        std::optional<Error> error;
        std::optional<HttpResponse> response;
        if (code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
            char* effective = nullptr;
            curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &effective);
            transfer->response.statusCode = status;
            transfer->response.url = effective ? effective : transfer->request.url;
            response = std::move(transfer->response);
        } else {
            error = transferError(*transfer, code);
        }
        if (transfer->file) {
            if (std::fclose(transfer->file) != 0 && !error) {
                error = urlErrorFromCurl(CURLE_WRITE_ERROR);
                response.reset();
            }
            transfer->file = nullptr;
        }
        if (transfer->easy) {
            curl_easy_cleanup(transfer->easy);
            transfer->easy = nullptr;
        }

        if (transfer->downloadCompletion) {
            auto completion = std::move(transfer->downloadCompletion);
            std::optional<std::filesystem::path> file;
            if (response) file = transfer->filePath;
            auto path = transfer->filePath;
            callbackQueue->async([completion = std::move(completion), file, path, response = std::move(response),
                                  error = std::move(error)] {
                completion(file, response, error);
                std::error_code ec;
                if (!path.empty()) std::filesystem::remove(path, ec);
            });
        } else {
            auto completion = std::move(transfer->dataCompletion);
            std::optional<Bytes> body;
            if (response) body = std::move(transfer->body);
            callbackQueue->async([completion = std::move(completion), body = std::move(body),
                                  response = std::move(response), error = std::move(error)] {
                completion(body, response, error);
            });
        }
    }

    void run() {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
                while (!incoming.empty()) {
                    auto transfer = std::move(incoming.front());
                    incoming.pop_front();
                    if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
                        finish(std::move(transfer), CURLE_FAILED_INIT);
                        continue;
                    }
                    running.push_back(std::move(transfer));
                }
            }
            int active = 0;
            curl_multi_perform(multi, &active);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* easy = message->easy_handle;
                const CURLcode code = message->data.result;
                curl_multi_remove_handle(multi, easy);
                auto it = std::find_if(running.begin(), running.end(),
                                       [easy](const auto& t) { return t->easy == easy; });
                if (it == running.end()) continue;
                auto transfer = std::move(*it);
                running.erase(it);
                finish(std::move(transfer), code);
            }
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        // The client is going away: what still runs completes as cancelled.
        for (auto& transfer : running) {
            curl_multi_remove_handle(multi, transfer->easy);
            finish(std::move(transfer), CURLE_ABORTED_BY_CALLBACK);
        }
        running.clear();
        std::deque<std::unique_ptr<Transfer>> left;
        {
            std::lock_guard lock(mutex);
            left.swap(incoming);
        }
        for (auto& transfer : left) finish(std::move(transfer), CURLE_ABORTED_BY_CALLBACK);
    }
};

namespace {

// The clients alive now, so the exit handler can stop their workers. Never
// destroyed: it must outlive every static that may still hold a client.
struct LiveClients {
    std::mutex mutex;
    std::set<CurlHttpClient::Impl*> clients;
    bool exiting = false;
};

LiveClients& liveClients() {
    static auto* live = new LiveClients;
    return *live;
}

void stopWorker(CurlHttpClient::Impl& impl) {
    {
        std::lock_guard lock(impl.mutex);
        impl.stopping = true;
    }
    curl_multi_wakeup(impl.multi);
    if (impl.worker.joinable()) impl.worker.join();
}

void stopAllClientsAtExit() {
    auto& live = liveClients();
    std::lock_guard lock(live.mutex);
    live.exiting = true;
    for (auto* impl : live.clients) stopWorker(*impl);
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::shared_ptr<platform::Queue> callbackQueue, Options options)
    : impl_(std::make_shared<Impl>()) {
    globalInit();
    impl_->callbackQueue = std::move(callbackQueue);
    impl_->trustedCertificates = std::move(options.trustedCertificates);
    impl_->multi = curl_multi_init();
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
    auto& live = liveClients();
    std::lock_guard lock(live.mutex);
    live.clients.insert(impl_.get());
}

CurlHttpClient::~CurlHttpClient() {
    auto& live = liveClients();
    std::lock_guard lock(live.mutex);
    live.clients.erase(impl_.get());
    stopWorker(*impl_);
    // After the exit handler, OpenSSL may be gone; the process ends anyway.
    if (!live.exiting) curl_multi_cleanup(impl_->multi);
}

void CurlHttpClient::dataTask(HttpRequest request, DataCompletion completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->dataCompletion = std::move(completion);
    transfer->bodyLimit = kMaxDataBodyBytes;
    if (!configure(*transfer, impl_->trustedCertificates)) return impl_->finish(std::move(transfer), CURLE_FAILED_INIT);
    impl_->start(std::move(transfer));
}

void CurlHttpClient::downloadTask(HttpRequest request, DownloadCompletion completion) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->downloadCompletion = std::move(completion);
    if (!configure(*transfer, impl_->trustedCertificates)) return impl_->finish(std::move(transfer), CURLE_FAILED_INIT);
    if (!openTemporaryFile(*transfer)) return impl_->finish(std::move(transfer), CURLE_WRITE_ERROR);
    impl_->start(std::move(transfer));
}

Bytes CurlHttpClient::contentsOf(const std::string& url, std::optional<std::chrono::milliseconds> limit) {
    Transfer transfer;
    transfer.request.url = url;
    transfer.bodyLimit = kMaxDataBodyBytes;
    if (!configure(transfer, impl_->trustedCertificates)) throw urlErrorFromCurl(CURLE_FAILED_INIT);
    if (limit &&
        curl_easy_setopt(transfer.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(limit->count(), 1))) !=
            CURLE_OK)
        throw urlErrorFromCurl(CURLE_FAILED_INIT);
    const CURLcode code = curl_easy_perform(transfer.easy);
    if (code != CURLE_OK) throw transferError(transfer, code);
    return std::move(transfer.body);
}

std::shared_ptr<platform::Queue> CurlHttpClient::callbackQueue() const { return impl_->callbackQueue; }

}  // namespace tavrin::linux_
