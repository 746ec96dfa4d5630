// Folder listings on the Win32 API: FindFirstFileW over "path\*", names
// turned to UTF-8. A reparse point (a link or junction) counts as a file
// only when it is not a folder, so that following folders never loops.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32_failure.h"

namespace bsb {

static PortEntryKind KindOf(const WIN32_FIND_DATAW& found) {
    DWORD a = found.dwFileAttributes;
    if (a & FILE_ATTRIBUTE_DIRECTORY)
        return (a & FILE_ATTRIBUTE_REPARSE_POINT) ? kPortEntryOther : kPortEntryFolder;
    if (a & FILE_ATTRIBUTE_DEVICE) return kPortEntryOther;
    return kPortEntryFile;
}

static bool IsDotName(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

bool ListPortFolder(const char* path, PortEntryVisitor visit, void* context, PortOpenFailure* failure,
                    int32_t* systemError) {
    *systemError = 0;
    *failure = kPortOpenRefused;
    wchar_t pattern[kPathCapacity];
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, pattern, kPathCapacity - 2);
    if (units <= 0) {
        *systemError = (int32_t)GetLastError();
        *failure = kPortBadPath;
        return false;
    }
    units -= 1;  // the terminator
    const int folderUnits = units;
    if (units > 0 && pattern[units - 1] != L'\\' && pattern[units - 1] != L'/') pattern[units++] = L'\\';
    pattern[units++] = L'*';
    pattern[units] = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return true;  // no entry at all: an empty drive's root
        *systemError = (int32_t)error;
        *failure = PortFailureOf(error);
        // A file in the folder's place: the system's errors for it vary.
        pattern[folderUnits] = 0;
        DWORD attributes = GetFileAttributesW(pattern);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            *failure = kPortNotRegular;
        return false;
    }
    bool listed = true;
    char name[kPathCapacity];
    do {
        if (IsDotName(found.cFileName)) continue;
        if (WideCharToMultiByte(CP_UTF8, 0, found.cFileName, -1, name, sizeof name, NULL, NULL) <= 0)
            continue;
        if (!visit(context, name, KindOf(found))) {
            listed = false;
            break;
        }
    } while (FindNextFileW(search, &found));
    if (listed && GetLastError() != ERROR_NO_MORE_FILES) {
        *systemError = (int32_t)GetLastError();
        listed = false;
    }
    FindClose(search);
    return listed;
}

}  // namespace bsb
