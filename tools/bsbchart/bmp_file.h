// A window bitmap written as a BMP file: the 14-byte file header in front of
// the packed bitmap the library returned, byte for byte.
#ifndef BSBCHART_COMMAND_BMP_FILE_H
#define BSBCHART_COMMAND_BMP_FILE_H

#include <string>

#include "packed_bitmap.h"

namespace command {

// Writes the file through WriteOutput: "-" is standard output, any other
// path gets a temporary file renamed into place. Empty on success, else the
// reason.
std::string WriteBmpFile(const std::string& path, const PackedBitmap& bitmap);

}  // namespace command

#endif
