// Why a POSIX call on a path failed, as the port reports it: one mapping of
// errno for files and folders alike.
#ifndef BSBCHART_POSIX_FAILURE_H
#define BSBCHART_POSIX_FAILURE_H

#include <errno.h>

#include "platform/platform.h"

namespace bsb {

inline PortOpenFailure PortFailureOf(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return kPortNoSuchFile;
    case EACCES:
    case EPERM:
        return kPortNoPermission;
    case ENAMETOOLONG:
    case EILSEQ:
        return kPortBadPath;
    case EWOULDBLOCK:
        return kPortInUse;
    default:
        return kPortOpenRefused;
    }
}

}  // namespace bsb

#endif
