// A second process that uses one of this computer's passkeys, as another
// host app signing at the same time would. The counter test starts two.
//
//   passkey-signer <rpId> <credential id, base64url> <uses> <start file>
//
// Prints "READY", waits until <start file> exists (so both start together),
// then takes the credential <uses> times, printing "COUNT <n>" with the
// counter each use signed with, and "DONE"; "ERROR <what>" ends it early.
#include "core/Base64.hpp"
#include "platform/linux/SecretServicePasskeys.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s <rpId> <credential id> <uses> <start file>\n", argv[0]);
        return 2;
    }
    const std::string rpId = argv[1];
    const auto id = tavrin::base64::decodeUrl(argv[2]);
    const int uses = std::stoi(argv[3]);
    const std::filesystem::path start = argv[4];
    if (!id) return 2;
    std::printf("READY\n");
    std::fflush(stdout);
    while (!std::filesystem::exists(start)) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    tavrin::linux_::SecretServicePasskeys passkeys;
    for (int i = 0; i < uses; ++i) {
        try {
            const auto used = passkeys.useNewest(rpId, {*id});
            if (!used) {
                std::printf("ERROR no passkey\n");
                return 1;
            }
            std::printf("COUNT %u\n", used->credential.signCount);
        } catch (const std::exception& e) {
            std::printf("ERROR %s\n", e.what());
            return 1;
        }
        std::fflush(stdout);
    }
    std::printf("DONE\n");
    std::fflush(stdout);
    return 0;
}
