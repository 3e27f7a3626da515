#pragma once

// A test CA and a server certificate it signs, made with the openssl command
// line, and a scope in which the TLS clients trust that CA.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin::test {

/// A CA and a server certificate for `subjectAltName` ("DNS:localhost,IP:127.0.0.1"),
/// made in `dir` with the openssl command line.
struct TestCertificates {
    std::filesystem::path caCert;
    std::filesystem::path serverCert;
    std::filesystem::path serverKey;
};

inline TestCertificates makeTestCertificates(const std::filesystem::path& dir, const std::string& subjectAltName) {
    TestCertificates out{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    const auto d = dir.string();
    const std::string quiet = " >/dev/null 2>&1";
    const std::vector<std::string> commands = {
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=TavrinTestCA"
        " -keyout " + d + "/ca-key.pem -out " + d + "/ca.pem",
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=realtime-peer"
        " -keyout " + d + "/server-key.pem -out " + d + "/server.csr",
        "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca-key.pem"
        " -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/server.pem",
    };
    std::ofstream(dir / "ext.cnf") << "subjectAltName=" << subjectAltName << "\nbasicConstraints=CA:FALSE\n";
    for (const auto& command : commands)
        if (std::system((command + quiet).c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
    return out;
}

/// Makes the TLS clients trust `ca` as the system store until the scope ends:
/// both read the store's location from SSL_CERT_FILE.
class TrustedCa {
public:
    explicit TrustedCa(const std::filesystem::path& ca) {
        if (const char* v = std::getenv("SSL_CERT_FILE")) previous_ = v;
        ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
    }
    ~TrustedCa() {
        if (previous_) {
            ::setenv("SSL_CERT_FILE", previous_->c_str(), 1);
        } else {
            ::unsetenv("SSL_CERT_FILE");
        }
    }
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace tavrin::test
