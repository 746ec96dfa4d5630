// Text conversions the command needs: Windows' UTF-16 arguments to UTF-8,
// numbers that read back to the same double.
#ifndef BSBCHART_COMMAND_TEXT_H
#define BSBCHART_COMMAND_TEXT_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace command {

// From NUL-terminated UTF-16; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const unsigned short* text);

// A header's text as UTF-8: text that is valid UTF-8 as it is, any other
// read as Latin-1 (each byte one character); control characters, which a
// terminal would obey, become U+FFFD.
std::string TextFromHeader(const std::string& bytes);

// The shortest decimal text that reads back as the same double.
std::string ShortestDouble(double value);

std::filesystem::path PathFromUtf8(const std::string& utf8);

}  // namespace command

#endif
