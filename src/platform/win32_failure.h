// Why a Win32 call on a path failed, as the port reports it: one mapping
// of GetLastError() for files and folders alike.
#ifndef BSBCHART_WIN32_FAILURE_H
#define BSBCHART_WIN32_FAILURE_H

#include <windows.h>

#include "platform/platform.h"

namespace bsb {

inline PortOpenFailure PortFailureOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return kPortNoSuchFile;
    case ERROR_ACCESS_DENIED:
        return kPortNoPermission;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return kPortInUse;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BAD_PATHNAME:
        return kPortBadPath;
    default:
        return kPortOpenRefused;
    }
}

}  // namespace bsb

#endif
