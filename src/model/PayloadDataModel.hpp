#pragma once

#include "model/DataClass.hpp"

#include <cstdint>

namespace tavrin {

/// A typed view of a plain session payload. The session itself reads payloads
/// as dictionaries, since an encrypted payload's "data" is text, not an object.
struct PayloadDataModel : Record<PayloadDataModel> {
    std::int64_t version = 0;
    std::string id;
    std::int64_t isEncrypted = 0;
    DataClass data;

    struct With {
        std::optional<std::int64_t> version;
        std::optional<std::string> id;
        std::optional<std::int64_t> isEncrypted;
        std::optional<DataClass> data;
    };
    static constexpr auto fields() {
        return std::make_tuple(field("version", &PayloadDataModel::version, &With::version),
                               field("id", &PayloadDataModel::id, &With::id),
                               field("isEncrypted", &PayloadDataModel::isEncrypted, &With::isEncrypted),
                               field("data", &PayloadDataModel::data, &With::data));
    }
    bool operator==(const PayloadDataModel&) const = default;
};

}  // namespace tavrin
