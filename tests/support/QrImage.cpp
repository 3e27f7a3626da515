/*
 * Encodes each content with libqrencode at error-correction level M, places the codes left to
 * right on a white 8-bit grey canvas, and writes it by hand as a PNG: the signature, then one
 * IHDR, one zlib-compressed IDAT and an IEND chunk. encode turns the library's module bytes into a
 * dark/light grid, and chunk frames each block with its length and CRC.
 */
#include "QrImage.hpp"

#include <qrencode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace tavrin::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, as PNG requires; 200 becomes 00 00 00 C8.
void putBig32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
    putBig32(png, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    // The CRC covers the type and the data but not the length written before them.
    putBig32(png, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

struct Code {
    int width = 0;
    std::vector<bool> dark;  // width * width modules
};

Code encode(const std::string& content) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(content.size()), reinterpret_cast<const unsigned char*>(content.data()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) throw std::runtime_error("libqrencode could not encode the content");
    Code result{code->width, {}};
    // Only the lowest bit of each library byte marks a dark module; the other bits are dropped.
    for (int i = 0; i < code->width * code->width; ++i) result.dark.push_back(code->data[i] & 1);
    return result;
}

}  // namespace

void writeQrPng(const std::filesystem::path& file, const std::vector<std::string>& contents, int scale) {
    constexpr int quiet = 4;  // modules of white around each code
    std::vector<Code> codes;
    for (const auto& content : contents) codes.push_back(encode(content));
    // Height starts at 200 and width is raised to 200 afterwards, so no contents gives a blank 200
    // by 200 picture. A code 25 modules wide at scale 4 takes (25 + 8) * 4 = 132 pixels, so two
    // such codes make a 264 by 200 picture.
    int width = 0, height = 200;
    for (const auto& code : codes) {
        width += (code.width + 2 * quiet) * scale;
        height = std::max(height, (code.width + 2 * quiet) * scale);
    }
    width = std::max(width, 200);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
    int left = 0;
    for (const auto& code : codes) {
        for (int y = 0; y < code.width; ++y)
            for (int x = 0; x < code.width; ++x) {
                if (!code.dark[static_cast<std::size_t>(y * code.width + x)]) continue;
                for (int dy = 0; dy < scale; ++dy)
                    for (int dx = 0; dx < scale; ++dx) {
                        // left is where this code's slot starts, and quiet shifts the code past
                        // its white border.
                        const int px = left + (quiet + x) * scale + dx, py = (quiet + y) * scale + dy;
                        pixels[static_cast<std::size_t>(py) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(px)] = 0;
                    }
            }
        left += (code.width + 2 * quiet) * scale;
    }

    Bytes raw;  // each row behind filter type 0
    for (int y = 0; y < height; ++y) {
        // Filter type 0 leaves the row's bytes as they are, so raw holds height * (width + 1)
        // bytes.
        raw.push_back(0);
        const auto* row = pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        raw.insert(raw.end(), row, row + width);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    if (compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())) != Z_OK)
        throw std::runtime_error("zlib could not compress the picture");
    // compressBound only bounds the output size, so the buffer is trimmed to what compress
    // actually wrote.
    packed.resize(packedSize);

    Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes header;
    putBig32(header, static_cast<std::uint32_t>(width));
    putBig32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, deflate, no filter choice, no interlace
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", {});
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tavrin::test
