// Opening a catalogue: the chart files of a folder (found recursively, to a
// bounded depth) or of a list, sorted by path, each summarised once; the
// files that cannot be used are kept as failures.
#include <stdlib.h>
#include <string.h>

#include "catalog/catalog.h"
#include "chartfile/chart_file.h"
#include "handle/chart_handle.h"
#include "platform/platform.h"

namespace bsb {

// The top folder is depth 0 and subfolders are walked while depth + 1 < 16, so depths 0 to 15 are
// listed.
const uint32_t kMaxFolderDepth = 16;
// At most 2^20 (1048576) paths; the next AddPath sets `failed` instead of growing.
const uint32_t kMaxCatalogFiles = 1u << 20;

void* CatalogAllocate(const bsbchart_catalog* catalog, uint64_t size) {
    // Zero sizes and sizes above half of size_t's range return null without reaching the host
    // allocator; with a 32-bit size_t, 0x80000000 bytes is refused.
    if (size == 0 || size > (uint64_t)(size_t)-1 / 2) return 0;
    return catalog->host.allocate(catalog->host.context, (size_t)size);
}

// A null block is skipped, so arrays never allocated and path slots already cleared pass through.
void CatalogRelease(const bsbchart_catalog* catalog, void* block) {
    if (block) catalog->host.release(catalog->host.context, block);
}

// The paths found, grown by doubling.
struct PathList {
    bsbchart_catalog* catalog;
    char** paths;
    uint32_t count, capacity;
    bool failed;  // out of memory or too many files
};

static bool AddPath(PathList* list, const char* folder, const char* name) {
    // The assignment inside `!( )` sets `failed` and makes the call return false.
    if (list->count == kMaxCatalogFiles) return !(list->failed = true);
    if (list->count == list->capacity) {
        // Capacity runs 64, 128, 256 and so on; because the count limit is hit before growth past
        // 2^20, the doubling cannot overflow.
        uint32_t capacity = list->capacity ? 2 * list->capacity : 64;
        char** grown = (char**)CatalogAllocate(list->catalog, (uint64_t)capacity * sizeof(char*));
        if (!grown) return !(list->failed = true);
        if (list->count) memcpy(grown, list->paths, list->count * sizeof(char*));
        CatalogRelease(list->catalog, list->paths);
        list->paths = grown;
        list->capacity = capacity;
    }
    size_t a = folder ? strlen(folder) : 0, b = strlen(name);
    // A separator is added only when the folder is non-empty and does not already end in '/' or
    // '\\': "charts" and "a.kap" give "charts/a.kap", as does "charts/"; a null folder copies the
    // name unchanged.
    bool slash = a > 0 && folder[a - 1] != '/' && folder[a - 1] != '\\';
    // The size counts the terminator, which the memcpy of b + 1 bytes copies from `name`.
    char* path = (char*)CatalogAllocate(list->catalog, a + slash + b + 1);
    if (!path) return !(list->failed = true);
    if (a) memcpy(path, folder, a);
    if (slash) path[a] = '/';
    memcpy(path + a + slash, name, b + 1);
    list->paths[list->count++] = path;
    return true;
}

static void ReleasePaths(PathList* list) {
    for (uint32_t i = 0; i < list->count; ++i) CatalogRelease(list->catalog, list->paths[i]);
    CatalogRelease(list->catalog, list->paths);
}

static bool IsChartName(const char* name) {
    size_t n = strlen(name);
    // The name must be at least four characters and end in ".kap" in any case: OR-ing 0x20
    // lowercases ASCII letters, so "A.KAP" matches.
    if (n < 4 || name[n - 4] != '.') return false;
    return (name[n - 3] | 0x20) == 'k' && (name[n - 2] | 0x20) == 'a' && (name[n - 1] | 0x20) == 'p';
}

struct FolderWalk {
    PathList* list;
    PathList folders;  // subfolders of the folder being listed
    const char* folder;
};

static bool VisitEntry(void* context, const char* name, PortEntryKind kind) {
    FolderWalk* walk = (FolderWalk*)context;
    // Chart files go straight into the result list; subfolders are collected for recursion after
    // the listing; other entries are ignored.
    if (kind == kPortEntryFile && IsChartName(name)) return AddPath(walk->list, walk->folder, name);
    if (kind == kPortEntryFolder) return AddPath(&walk->folders, walk->folder, name);
    return true;
}

// Lists `folder` and its subfolders below `depth`; an unreadable subfolder
// is passed over, an unreadable top folder fails.
static bool WalkFolder(PathList* list, const char* folder, uint32_t depth, PortOpenFailure* failure,
                       int32_t* systemError) {
    // The subfolder list draws on the catalogue's allocator like the main list and is released
    // before returning.
    FolderWalk walk = {list, {list->catalog, 0, 0, 0, false}, folder};
    bool listed = ListPortFolder(folder, VisitEntry, &walk, failure, systemError);
    // A listing failure counts only at depth 0; a failed allocation or the file limit fails at any
    // depth.
    bool ok = (listed || depth > 0) && !list->failed && !walk.folders.failed;
    // Recursion starts after the listing ends, so each level holds its subfolder paths until all
    // of its descendants are walked.
    for (uint32_t i = 0; ok && i < walk.folders.count && depth + 1 < kMaxFolderDepth; ++i) {
        PortOpenFailure passed;
        int32_t ignored = 0;
        // A subfolder's open failure and system error are discarded; only a failure at the top is
        // reported.
        ok = WalkFolder(list, walk.folders.paths[i], depth + 1, &passed, &ignored) && !list->failed;
    }
    ReleasePaths(&walk.folders);
    return ok;
}

// strcmp orders by byte value, so the sort is case-sensitive: "B.kap" sorts before "a.kap".
static int ComparePaths(const void* a, const void* b) {
    return strcmp(*(const char* const*)a, *(const char* const*)b);
}

static void AddFailure(bsbchart_catalog* catalog, char* path, const bsbchart_error& why) {
    // `failures` has one slot for each listed path, so failureCount cannot exceed the list's
    // count.
    CatalogFailure* f = &catalog->failures[catalog->failureCount++];
    f->path = path;
    f->why = why;
}

// Summarises every path, taking them over: a chart keeps its path in its
// summary block, a failure keeps the path itself.
static bsbchart_status ReadCharts(bsbchart_catalog* catalog, PathList* list) {
    // An empty list leaves `charts` and `failures` null with count 0, and the open succeeds with
    // an empty catalogue.
    if (list->count == 0) return BSBCHART_OK;
    qsort(list->paths, list->count, sizeof(char*), ComparePaths);
    catalog->charts = (CatalogChart*)CatalogAllocate(catalog, (uint64_t)list->count * sizeof(CatalogChart));
    catalog->failures = (CatalogFailure*)CatalogAllocate(catalog, (uint64_t)list->count * sizeof(CatalogFailure));
    // Whichever array was allocated is freed by DestroyCatalog when FinishOpen sees the failure.
    if (!catalog->charts || !catalog->failures) return BSBCHART_E_NO_MEMORY;
    for (uint32_t i = 0; i < list->count; ++i) {
        bsbchart_error why;
        memset(&why, 0, sizeof why);
        // A chart too large for the allocator is one failure among others.
        bsbchart_status status = ReadChartSummary(catalog, list->paths[i], &catalog->charts[catalog->count], &why);
        if (status == BSBCHART_OK) {
            catalog->count++;
            CatalogRelease(catalog, list->paths[i]);
        } else {
            why.status = status;
            AddFailure(catalog, list->paths[i], why);
        }
        // Clearing each slot leaves ReleasePaths to free only the array, not paths now owned by a
        // failure or already released.
        list->paths[i] = 0;
    }
    return BSBCHART_OK;
}

// A new, empty catalogue for the open calls, once their `catalog` and
// `allocator` are checked; `*out` NULL until the open succeeds.
static bsbchart_status CreateCatalog(const bsbchart_allocator* allocator, bsbchart_catalog** out,
                                     bsbchart_catalog** created, bsbchart_error* error) {
    // `out` is checked before the allocator; a null allocator means the system allocator.
    if (!out) return RefuseArgument(error, "catalog");
    if (!ValidAllocator(allocator)) return RefuseArgument(error, "alloc");
    bsbchart_allocator host = allocator ? *allocator : SystemAllocator();
    bsbchart_catalog* catalog = (bsbchart_catalog*)host.allocate(host.context, sizeof(bsbchart_catalog));
    if (!catalog) return FinishWith(BSBCHART_E_NO_MEMORY, error);
    memset(catalog, 0, sizeof *catalog);
    catalog->host = host;
    catalog->openLimit = kDefaultOpenLimit;
    // A lock that cannot be created is reported as out of memory, after the catalogue block is
    // returned to the host.
    catalog->lock = CreatePortLock();
    if (!catalog->lock) {
        host.release(host.context, catalog);
        return FinishWith(BSBCHART_E_NO_MEMORY, error);
    }
    *created = catalog;
    return BSBCHART_OK;
}

static void DestroyCatalog(bsbchart_catalog* catalog) {
    for (uint32_t i = 0; i < catalog->count; ++i) {
        // Handles still open are closed before their summaries are released.
        if (catalog->charts[i].handle) bsbchart_close(catalog->charts[i].handle);
        ReleaseChartSummary(catalog, &catalog->charts[i]);
    }
    for (uint32_t i = 0; i < catalog->failureCount; ++i) CatalogRelease(catalog, catalog->failures[i].path);
    CatalogRelease(catalog, catalog->charts);
    CatalogRelease(catalog, catalog->failures);
    DestroyPortLock(catalog->lock);
    // The allocator is copied out first because the block being released holds it.
    bsbchart_allocator host = catalog->host;
    host.release(host.context, catalog);
}

// Reads the listed charts into a new catalogue; the list is released.
static bsbchart_status FinishOpen(bsbchart_catalog* catalog, PathList* list, bsbchart_catalog** out,
                                  bsbchart_error* error) {
    // A failed list (out of memory or over the file limit) reads nothing and reports out of
    // memory.
    bsbchart_status status = list->failed ? BSBCHART_E_NO_MEMORY : ReadCharts(catalog, list);
    ReleasePaths(list);
    // On failure the whole catalogue is destroyed and `*out` stays null.
    if (status != BSBCHART_OK) {
        DestroyCatalog(catalog);
        return FinishWith(status, error);
    }
    *out = catalog;
    return FinishWith(BSBCHART_OK, error);
}

static bsbchart_status RefuseFolder(bsbchart_catalog* catalog, PathList* list, PortOpenFailure failure,
                                    int32_t systemError, bsbchart_error* error) {
    ReleasePaths(list);
    DestroyCatalog(catalog);
    // The folder's open failure becomes the status, and the error gets row -1 and the system's
    // error code.
    bsbchart_status status = (bsbchart_status)StatusOfOpenFailure(failure);
    if (error) {
        memset(error, 0, sizeof *error);
        error->status = status;
        error->row = -1;
        error->system_error = systemError;
    }
    return status;
}

}  // namespace bsb

bsbchart_status bsbchart_catalog_open(const char* folder, const bsbchart_allocator* allocator,
                                      bsbchart_catalog** catalog, bsbchart_error* error) {
    // Cleared first so that every failure path leaves `*catalog` null.
    if (catalog) *catalog = 0;
    if (!folder) return bsb::RefuseArgument(error, "path");
    bsbchart_catalog* created = 0;
    bsbchart_status status = bsb::CreateCatalog(allocator, catalog, &created, error);
    if (status != BSBCHART_OK) return status;
    bsb::PathList list = {created, 0, 0, 0, false};
    bsb::PortOpenFailure failure = bsb::kPortOpenRefused;
    int32_t systemError = 0;
    // A walk that failed for memory or the file limit goes on to FinishOpen, which reports out of
    // memory; any other failure is the top folder failing to open.
    if (!bsb::WalkFolder(&list, folder, 0, &failure, &systemError) && !list.failed)
        return bsb::RefuseFolder(created, &list, failure, systemError, error);
    return bsb::FinishOpen(created, &list, catalog, error);
}

bsbchart_status bsbchart_catalog_open_paths(const char* const* paths, uint32_t count,
                                            const bsbchart_allocator* allocator,
                                            bsbchart_catalog** catalog, bsbchart_error* error) {
    if (catalog) *catalog = 0;
    // A null array is allowed only with a count of 0, which gives an empty catalogue; every entry
    // is checked before anything is allocated.
    if (!paths && count > 0) return bsb::RefuseArgument(error, "path");
    for (uint32_t i = 0; i < count; ++i)
        if (!paths[i]) return bsb::RefuseArgument(error, "path");
    bsbchart_catalog* created = 0;
    bsbchart_status status = bsb::CreateCatalog(allocator, catalog, &created, error);
    if (status != BSBCHART_OK) return status;
    bsb::PathList list = {created, 0, 0, 0, false};
    // Listed paths are copied verbatim: there is no ".kap" filter and duplicates are kept; the
    // loop stops at the first failure.
    for (uint32_t i = 0; i < count && !list.failed; ++i) bsb::AddPath(&list, 0, paths[i]);
    return bsb::FinishOpen(created, &list, catalog, error);
}

// A null catalogue is ignored; otherwise every handle still open is closed along with the
// catalogue.
void bsbchart_catalog_close(bsbchart_catalog* catalog) {
    if (catalog) bsb::DestroyCatalog(catalog);
}
