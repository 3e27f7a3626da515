#pragma once

#include "enums/QrStatus.hpp"

#include <boost/json/object.hpp>

#include <optional>

namespace tavrin {

/// What the QR scanner reports: the scanned JSON object (for "success") and
/// the outcome. Never serialised.
struct QrScannerResult {
    std::optional<boost::json::object> data;
    QrStatus status;
};

}  // namespace tavrin
