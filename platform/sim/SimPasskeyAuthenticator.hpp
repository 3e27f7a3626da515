#pragma once

#include <tavrin/Export.h>

#include <tavrin/platform/PasskeyAuthenticator.hpp>
#include <tavrin/platform/Queue.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::sim {

/// A software authenticator that performs real WebAuthn ceremonies: ES256
/// (or RS256) keys, client data, authenticator data with the rpId hash and a
/// signature counter, "none" attestation objects in CBOR, assertion
/// signatures. Credentials persist per relying party in
/// `<storeDirectory>/SimPasskeys/credentials.json` (owner-only permissions),
/// so a new instance over the same folder stands for an app restart.
///
/// Runs report on the main queue, as a task posted by performRequests(), or
/// when a test finishes a held run. Own it with a shared_ptr: posted runs
/// reach it through a weak reference.
class TAVRIN_API SimPasskeyAuthenticator final : public platform::PasskeyAuthenticator,
                                      public std::enable_shared_from_this<SimPasskeyAuthenticator> {
public:
    /// Which of the two request kinds the simulated user answers with.
    enum class Kind { platform, securityKey };
    enum class UserAction { approve, cancel };

    struct Script {
        bool servicesAvailable = true;
        Kind answeringKind = Kind::platform;
        UserAction userAction = UserAction::approve;
        /// Origin written into the client data; "https://<rpId>" when absent.
        std::optional<std::string> origin;
        /// Keep runs until finishRun(); lets a test order overlapping ceremonies.
        bool holdRuns = false;
    };

    /// One stored credential, as a test may inspect it.
    struct StoredCredential {
        std::string rpId;
        Kind kind = Kind::platform;
        Bytes credentialId;
        Bytes userHandle;
        std::string userName;
        std::int64_t algorithm = 0;
        std::uint32_t signCount = 0;
    };

    /// The requests of one run and the anchor it was given.
    struct RunRecord {
        std::vector<platform::AuthorizationRequest> requests;
        std::optional<platform::PresentationAnchor> anchor;
    };

    SimPasskeyAuthenticator(std::shared_ptr<platform::MainQueue> mainQueue, std::filesystem::path storeDirectory);
    ~SimPasskeyAuthenticator() override;

    bool servicesAvailable() const override;
    void performRequests(std::vector<platform::AuthorizationRequest> requests,
                         std::shared_ptr<platform::AuthorizationControllerDelegate> delegate,
                         std::shared_ptr<platform::AuthorizationPresentationContextProviding> presentation) override;

    void setScript(Script script);
    Script script() const;

    /// Held runs not finished yet.
    std::size_t pendingRuns() const;
    /// Runs the held run at `index` (0: the oldest) now, on the caller's thread.
    void finishRun(std::size_t index = 0);

    /// Every run performed so far, oldest first.
    std::vector<RunRecord> runs() const;
    std::vector<StoredCredential> credentials() const;

private:
    struct Run;
    struct Credential {
        StoredCredential info;
        Bytes privateKey;  // PKCS#8 DER
    };

    void execute(const std::shared_ptr<Run>& run);
    platform::AuthorizationCredential registration(const platform::AuthorizationRequest& request, Kind kind,
                                                   const Script& script);
    platform::AuthorizationCredential assertion(const platform::AuthorizationRequest& request, Kind kind,
                                                const Script& script);
    void load();
    void save() const;

    std::shared_ptr<platform::MainQueue> mainQueue_;
    std::filesystem::path storeFile_;
    mutable std::mutex mutex_;
    Script script_;
    std::vector<std::shared_ptr<Run>> held_;
    std::vector<RunRecord> runs_;
    std::vector<Credential> credentials_;
};

}  // namespace tavrin::sim
