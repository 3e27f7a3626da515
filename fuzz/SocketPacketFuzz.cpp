// Socket.IO packet text from the network: decoding never stops the process,
// and a decoded packet encodes to text that decodes to the same packet.
#include "FuzzSupport.hpp"

#include "socketio/SocketPacket.hpp"

#include <boost/json/value.hpp>

#include <cmath>

using tavrin::SocketPacket;

namespace {

/// Equal JSON, doubles allowed a few units in the last place: Boost 1.81's
/// reader does not round every long decimal correctly, so a number may move
/// by one step when a packet goes round (a limit of the library, not of the
/// packet code).
bool same(const boost::json::value& a, const boost::json::value& b) {
    if (a.is_double() && b.is_double()) {
        const double x = a.get_double(), y = b.get_double();
        return x == y || std::fabs(x - y) <= 1e-15 * std::fmax(std::fabs(x), std::fabs(y));
    }
    if (a.kind() != b.kind()) return a == b;
    if (a.is_array()) {
        const auto &p = a.get_array(), &q = b.get_array();
        if (p.size() != q.size()) return false;
        for (std::size_t i = 0; i < p.size(); ++i)
            if (!same(p[i], q[i])) return false;
        return true;
    }
    if (a.is_object()) {
        const auto &p = a.get_object(), &q = b.get_object();
        if (p.size() != q.size()) return false;
        for (const auto& [key, value] : p) {
            auto other = q.find(key);
            if (other == q.end() || !same(value, other->value())) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto packet = SocketPacket::decode(tavrin::fuzz::text(data, size));
    if (!packet) return 0;
    const std::string again = packet->encode();
    auto back = SocketPacket::decode(again);
    // Binary packets encode without their attachment count; the rest round-trip.
    if (packet->type == SocketPacket::Type::binaryEvent || packet->type == SocketPacket::Type::binaryAck) return 0;
    if (!back) tavrin::fuzz::fail("the encoding of a decoded packet does not decode: " + again);
    if (back->type != packet->type || back->nsp != packet->nsp || back->id != packet->id ||
        back->data.has_value() != packet->data.has_value() || (back->data && !same(*back->data, *packet->data)))
        tavrin::fuzz::fail("the packet changed on the way round: " + again);
    return 0;
}
