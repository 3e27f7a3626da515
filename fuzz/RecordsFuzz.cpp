// Every record's fromData: any bytes decode to a record or throw the
// decoder's error; a decoded record encodes to JSON that decodes to an equal
// record. The first byte chooses the record.
#include "FuzzSupport.hpp"

#include "model/AllowCredential.hpp"
#include "model/AshieldResponseModel.hpp"
#include "model/ClientExtensionResults.hpp"
#include "model/CopyToClipboardModel.hpp"
#include "model/CredProps.hpp"
#include "model/CustomSchemeRegisteredModel.hpp"
#include "model/DataClass.hpp"
#include "model/DataRegisterResult.hpp"
#include "model/DataVerifyResult.hpp"
#include "model/DeviceModel.hpp"
#include "model/EventSupportModel.hpp"
#include "model/FidoRegResponseModel.hpp"
#include "model/FidoRegisterResultModel.hpp"
#include "model/FidoSupportModel.hpp"
#include "model/FidoVerifyRequestModel.hpp"
#include "model/FidoVerifyResultModel.hpp"
#include "model/GetFcmModel.hpp"
#include "model/IproovRequestModel.hpp"
#include "model/PayloadDataModel.hpp"
#include "model/RegisterBiometricModel.hpp"
#include "model/RegisterResponse.hpp"
#include "model/RegisterSilentBindingModel.hpp"
#include "model/RegisteredBiometricModel.hpp"
#include "model/Response.hpp"
#include "model/Socket.hpp"
#include "model/SystemServiceModel.hpp"
#include "model/VerifyBiometricModel.hpp"
#include "model/VerifySilentBindingModel.hpp"

#include <tavrin/Error.hpp>

#include <array>
#include <functional>

namespace {

using namespace tavrin;

// Decodes one record type and, if decoding succeeds, checks that its JSON bytes and text agree and
// decode back to an equal record; only the decoder's Error counts as a rejection, and any other
// exception escapes to libFuzzer as a crash.
template <class R>
void roundTrip(const Bytes& data) {
    // R must be default-constructible and assignable, because the record is declared before the
    // try so it outlives it.
    R record;
    try {
        record = R::fromData(data);
    } catch (const Error&) {
        return;
    }
    // Both encodings come from the same record so they can be compared byte for byte below.
    const Bytes encoded = record.jsonData();
    const auto text = record.jsonString();
    if (!text) fuzz::fail("a decoded record encodes to text that is not UTF-8");
    // The text must be valid UTF-8 and equal the encoded bytes exactly, so the two encoders cannot
    // drift apart.
    if (!isValidUtf8(*text) || *text != std::string(encoded.begin(), encoded.end()))
        fuzz::fail("a record's text is not its encoded bytes read as UTF-8: " + *text);
    R again;
    try {
        // Unlike the first decode, an Error here is a failure: a record must accept its own
        // encoding.
        again = R::fromData(encoded);
    } catch (const Error& error) {
        fuzz::fail(std::string("a record's own encoding does not decode: ") + error.what() + ": " +
                   std::string(encoded.begin(), encoded.end()));
    }
    // Only operator== is used, written negated, so R needs no operator!=.
    if (!(again == record))
        fuzz::fail("a record changed on the way round: " + std::string(encoded.begin(), encoded.end()));
}

using Reader = void (*)(const Bytes&);
// The order fixes which first byte picks which record: with these 28 entries, a first byte of 29
// gives 29 % 28 = 1, AshieldResponseModel, so reordering or adding entries remaps existing corpus
// inputs.
const Reader readers[] = {
    &roundTrip<AllowCredential>,
    &roundTrip<AshieldResponseModel>,
    &roundTrip<ClientExtensionResults>,
    &roundTrip<CopyToClipboardModel>,
    &roundTrip<CredProps>,
    &roundTrip<CustomSchemeRegisteredModel>,
    &roundTrip<DataClass>,
    &roundTrip<DataRegisterResult>,
    &roundTrip<DataVerifyResult>,
    &roundTrip<DeviceModel>,
    &roundTrip<EventSupportModel>,
    &roundTrip<FidoRegResponseModel>,
    &roundTrip<FidoRegisterResultModel>,
    &roundTrip<FidoSupportModel>,
    &roundTrip<FidoVerifyRequestModel>,
    &roundTrip<FidoVerifyResultModel>,
    &roundTrip<GetFcmModel>,
    &roundTrip<IproovRequestModel>,
    &roundTrip<PayloadDataModel>,
    &roundTrip<RegisterBiometricModel>,
    &roundTrip<RegisterResponse>,
    &roundTrip<RegisterSilentBindingModel>,
    &roundTrip<RegisteredBiometricModel>,
    &roundTrip<Response>,
    &roundTrip<Socket>,
    &roundTrip<SystemServiceModel>,
    &roundTrip<VerifyBiometricModel>,
    &roundTrip<VerifySilentBindingModel>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An empty input has no selector byte, and reading data[0] would go out of range.
    if (size == 0) return 0;
    // The selector byte is left out of the body; a one-byte input still decodes an empty body.
    const Bytes body(data + 1, data + size);
    // The modulo keeps every byte value, 0 to 255, inside the table.
    readers[data[0] % std::size(readers)](body);
    return 0;
}
