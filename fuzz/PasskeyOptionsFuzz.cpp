// The passkey option readers: the page's byte-array index objects and the
// "alg" entries of "pubKeyCredParams". Any JSON gives bytes or values, never
// a stop; an index object gives exactly as many bytes as it has entries, and
// the "alg" reader never gives more values than entries.
#include "FuzzSupport.hpp"

#include "core/Json.hpp"
#include "service/FidoService.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrin;
    static FidoService service(fuzz::device().platform);
    auto value = parseJson(fuzz::text(data, size));
    if (!value) return 0;
    if (value->is_object()) {
        const auto& object = value->get_object();
        if (service._convertAlgToUInt(object).size() != object.size())
            fuzz::fail("an index object gave another number of bytes than it has entries");
        if (const auto* params = object.if_contains("pubKeyCredParams"); params && params->is_array())
            if (service._getAlgValues(params->get_array()).size() > params->get_array().size())
                fuzz::fail("more \"alg\" values than entries");
    }
    if (value->is_array() && service._getAlgValues(value->get_array()).size() > value->get_array().size())
        fuzz::fail("more \"alg\" values than entries");
    return 0;
}
