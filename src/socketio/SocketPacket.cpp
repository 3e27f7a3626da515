/*
 * Turns Socket.IO packet text into SocketPacket values and back. decode reads, in order, the type
 * digit, for binary types an attachment count ended by '-', a namespace starting with '/' up to a
 * comma, a run of digits as the acknowledgement id, and the rest as JSON. It then rejects payloads
 * with non-finite numbers or of a shape the type does not allow. encode writes the same fields in
 * the same order, leaving out the default namespace.
 */
#include "socketio/SocketPacket.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <limits>

namespace tavrin {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of decimal digits at `pos`; nothing when there are none or the
// number does not fit.
std::optional<std::int64_t> readNumber(std::string_view text, std::size_t& pos) {
    const auto start = pos;
    while (pos < text.size() && isDigit(text[pos])) ++pos;
    if (pos == start) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + start, text.data() + pos, value);
    // A run too long for int64, such as twenty nines, fails here, and callers then reject the
    // whole packet.
    if (ec != std::errc() || end != text.data() + pos) return std::nullopt;
    return value;
}

// Which payloads each type may carry, as the server's parser checks them.
bool payloadFits(SocketPacket::Type type, const std::optional<boost::json::value>& data) {
    using Type = SocketPacket::Type;
    switch (type) {
    case Type::connect:
        return !data || data->is_object();
    case Type::disconnect:
        return !data;
    case Type::connectError:
        return data && (data->is_object() || data->is_string());
    case Type::event:
    case Type::binaryEvent:
        // The first element is the event name, which may also be an integer.
        return data && data->is_array() && !data->get_array().empty() &&
               (data->get_array()[0].is_string() || data->get_array()[0].is_int64() ||
                data->get_array()[0].is_uint64());
    case Type::ack:
    case Type::binaryAck:
        return data && data->is_array();
    }
    return false;
}

// A number the parser read beyond double range stands as an infinity, which
// no JSON text can carry back.
bool onlyFiniteNumbers(const boost::json::value& value) {
    switch (value.kind()) {
    case boost::json::kind::double_:
        return std::isfinite(value.get_double());
    case boost::json::kind::array:
        for (const auto& item : value.get_array())
            if (!onlyFiniteNumbers(item)) return false;
        return true;
    case boost::json::kind::object:
        for (const auto& entry : value.get_object())
            if (!onlyFiniteNumbers(entry.value())) return false;
        return true;
    default:
        return true;
    }
}

}  // namespace

std::string SocketPacket::encode() const {
    // Example: binaryEvent with 2 attachments, namespace "/admin" and id 7 gives "52-/admin,7"
    // followed by the JSON.
    std::string out(1, static_cast<char>('0' + static_cast<int>(type)));
    if (type == Type::binaryEvent || type == Type::binaryAck) {
        out += std::to_string(attachments);
        out += '-';
    }
    // Namespace "/" is left out, so a connect packet is "40" rather than "4/,0".
    if (!nsp.empty() && nsp != "/") {
        out += nsp;
        out += ',';
    }
    if (id) out += std::to_string(*id);
    if (data) out += boost::json::serialize(*data);
    return out;
}

std::optional<SocketPacket> SocketPacket::decode(std::string_view text) {
    // Only digits 0 to 6 pass, so the cast below always names an enumerator.
    if (text.empty() || text[0] < '0' || text[0] > '6') return std::nullopt;
    SocketPacket packet;
    packet.type = static_cast<Type>(text[0] - '0');
    std::size_t pos = 1;

    if (packet.type == Type::binaryEvent || packet.type == Type::binaryAck) {
        auto count = readNumber(text, pos);
        if (!count || pos >= text.size() || text[pos] != '-') return std::nullopt;
        packet.attachments = *count;
        ++pos;
    }

    // With no comma the namespace runs to the end, as in "1/admin", which carries no id and no
    // data.
    if (pos < text.size() && text[pos] == '/') {
        const auto comma = text.find(',', pos);
        const auto end = comma == std::string_view::npos ? text.size() : comma;
        packet.nsp = std::string(text.substr(pos, end - pos));
        pos = comma == std::string_view::npos ? text.size() : comma + 1;
    }

    // Leading digits here are always taken as the id, so a payload can never start with a digit.
    if (pos < text.size() && isDigit(text[pos])) {
        packet.id = readNumber(text, pos);
        if (!packet.id) return std::nullopt;
    }

    if (pos < text.size()) {
        boost::system::error_code ec;
        auto value = boost::json::parse(text.substr(pos), ec);
        if (ec || !onlyFiniteNumbers(value)) return std::nullopt;
        packet.data = std::move(value);
    }

    // For example, "31" reads id 1 with no payload and fails here, because ack needs an array.
    if (!payloadFits(packet.type, packet.data)) return std::nullopt;
    return packet;
}

}  // namespace tavrin
