// Folder listings on POSIX systems: readdir, the entry's kind from d_type
// where the file system gives it, else from lstat; a link from stat of its
// target, a regular file counting as one, anything else as other.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/posix_failure.h"

namespace bsb {

static PortEntryKind KindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return kPortEntryFile;
    if (S_ISDIR(mode)) return kPortEntryFolder;
    return kPortEntryOther;
}

static PortEntryKind KindOfEntry(int folder, const struct dirent* entry) {
    struct stat status;
#ifdef _DIRENT_HAVE_D_TYPE
    if (entry->d_type == DT_REG) return kPortEntryFile;
    if (entry->d_type == DT_DIR) return kPortEntryFolder;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return kPortEntryOther;
#endif
    if (fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return kPortEntryOther;
    if (!S_ISLNK(status.st_mode)) return KindOfMode(status.st_mode);
    if (fstatat(folder, entry->d_name, &status, 0) != 0) return kPortEntryOther;
    return S_ISREG(status.st_mode) ? kPortEntryFile : kPortEntryOther;
}

bool ListPortFolder(const char* path, PortEntryVisitor visit, void* context, PortOpenFailure* failure,
                    int32_t* systemError) {
    *systemError = 0;
    *failure = kPortOpenRefused;
    DIR* folder = opendir(path);
    if (!folder) {
        *systemError = errno;
        *failure = errno == ENOTDIR ? kPortNotRegular : PortFailureOf(errno);
        return false;
    }
    bool listed = true;
    for (;;) {
        errno = 0;
        struct dirent* entry = readdir(folder);
        if (!entry) {
            if (errno != 0) {
                *systemError = errno;
                listed = false;
            }
            break;
        }
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        if (!visit(context, entry->d_name, KindOfEntry(dirfd(folder), entry))) {
            listed = false;
            break;
        }
    }
    closedir(folder);
    return listed;
}

}  // namespace bsb
