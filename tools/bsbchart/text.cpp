/*
 * Converts text to UTF-8: UTF-16 arguments, and header bytes read as UTF-8 when they decode and as
 * Latin-1 otherwise, with control characters replaced; also gives round-trip text for doubles and
 * filesystem paths from UTF-8.
 */
#include "text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace command {

// Writes one to four bytes by range; callers pass at most 0x10FFFF.
static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string Utf8FromUtf16(const unsigned short* text) {
    std::string out;
    for (size_t i = 0; text[i]; ++i) {
        unsigned c = text[i];
        // A high surrogate followed by a low one makes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. A NUL after a high surrogate fails the test, so reading
        // stops at the end.
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        AppendUtf8(out, c);
    }
    return out;
}

namespace {

// The code points of valid UTF-8; nullopt for any other text.
std::optional<std::vector<unsigned>> DecodeUtf8(const std::string& text) {
    static const unsigned kSmallest[] = {0, 0x80, 0x800, 0x10000};
    std::vector<unsigned> codes;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0, n = text.size(); i < n;) {
        const unsigned c = s[i];
        // The number of continuation bytes after the lead; 4 marks a lead that no valid sequence
        // has, a stray continuation byte among them.
        const size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 4;
        // The last continuation byte sits at i + extra, which must fall inside the text.
        if (extra == 4 || (extra > 0 && i + extra >= n)) return std::nullopt;
        unsigned code = extra == 0 ? c : c & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return std::nullopt;
            code = (code << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms fail the smallest-value check: C0 80 decodes to 0, which is below 0x80.
        if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
        codes.push_back(code);
        i += 1 + extra;
    }
    return codes;
}

}  // namespace

std::string TextFromHeader(const std::string& bytes) {
    std::optional<std::vector<unsigned>> codes = DecodeUtf8(bytes);
    if (!codes) {
        // Latin-1: each byte its code point.
        codes.emplace();
        for (unsigned char c : bytes) codes->push_back(c);
    }
    std::string out;
    for (unsigned code : *codes) {
        // C0 controls, DEL and C1 controls; tab and newline are replaced too.
        const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
        AppendUtf8(out, control ? 0xFFFD : code);
    }
    return out;
}

std::string ShortestDouble(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[64];
    // to_chars with no format gives the shortest text that reads back exactly; 64 bytes hold that
    // text for any double.
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
#if defined(_WIN32)
    return std::filesystem::u8path(utf8);
#else
    return std::filesystem::path(utf8);
#endif
}

}  // namespace command
