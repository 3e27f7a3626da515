#include "model/PubCredModel.hpp"

namespace tavrin {

std::vector<PubCredModel> pubCredModelFromJson(const Bytes& data) {
    // A decoder of the call's own, in its default settings.
    const JSONDecoder decoder;
    return JsonCodec<std::vector<PubCredModel>>::decode(decoder.decode(data), "");
}

Bytes pubCredModelToJson(const std::vector<PubCredModel>& models) {
    const JSONEncoder encoder;
    return encoder.encode(JsonCodec<std::vector<PubCredModel>>::encode(models));
}

}  // namespace tavrin
