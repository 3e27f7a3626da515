// Encrypted session payloads and key texts from the backend and the host:
// any key and any data give a plaintext or nothing, never a stop.
#include "FuzzSupport.hpp"

#include "service/EncryptService.hpp"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavrin::fuzz::device();
    static tavrin::EncryptService service;
    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(96);
    const std::string encrypted = input.ConsumeRemainingBytesAsString();
    (void)service.decryptPushWithAes(key, encrypted);
    return 0;
}
