#pragma once

// QR code pictures made at test time (libqrencode), written as 8-bit grey
// PNG files for the camera's still-image source.

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::test {

/// Writes one picture with a QR code for each of `contents` side by side (each
/// with its quiet zone), `scale` pixels a module; no contents: a blank picture.
/// Contents are bytes: a text's UTF-8, or any binary data.
void writeQrPng(const std::filesystem::path& file, const std::vector<std::string>& contents, int scale = 4);

}  // namespace tavrin::test
