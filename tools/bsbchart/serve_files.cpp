/*
 * Reads the viewer's page into memory once. It finds the viewer folder beside the running
 * executable, then reads every regular file under it into a map keyed by request path. Each entry
 * gets a content type from its extension, an entity tag hashed from its bytes, and its
 * modification time. Loading fails unless "/index.html" was read.
 */
#include "serve_files.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

namespace serve {

namespace {

// A 32 MiB cap (32 << 20 bytes) on the summed file sizes; the file that crosses it, and every file
// after it, is left out.
constexpr uintmax_t kStaticLimit = 32u << 20;

std::string ContentType(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".png") return "image/png";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".json") return "application/json";
    return "application/octet-stream";
}

std::filesystem::path ViewerDirectory() {
    std::error_code error;
    // The executable's own path comes from /proc; if that fails, no folder is found and loading
    // reports the page missing.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const std::filesystem::path here = self.parent_path();
    // The build-tree folder is tried before the installed share folder; the first holding
    // index.html is used.
    for (const std::filesystem::path& candidate : {here / "viewer", here / ".." / "share" / "bsbchart" / "viewer"})
        if (std::filesystem::is_regular_file(candidate / "index.html", error)) return candidate;
    return {};
}

}  // namespace

std::string ContentTag(const std::string& bytes) {
    uint64_t hash = 14695981039346656037ull;
    // FNV-1a: start from the offset basis, then xor in each byte and multiply by the prime; equal
    // bytes always give equal tags.
    for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
    char text[24];
    // Sixteen hex digits, two quotes and the terminator fit in 24 bytes.
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

bool LoadStaticFiles(StaticFiles& files) {
    const std::filesystem::path dir = ViewerDirectory();
    if (dir.empty()) {
        std::fprintf(stderr, "bsbchart: the viewer's page is missing (viewer/index.html beside the command)\n");
        return false;
    }
    uintmax_t total = 0;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        total += it->file_size(error);
        if (total > kStaticLimit) break;
        std::FILE* file = std::fopen(it->path().c_str(), "rb");
        if (!file) continue;
        StaticFile entry;
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) entry.body.append(buffer, n);
        struct stat about;
        if (fstat(fileno(file), &about) == 0) entry.modified = about.st_mtime;
        std::fclose(file);
        entry.type = ContentType(it->path());
        entry.etag = ContentTag(entry.body);
        // For example, dir/leaflet/leaflet.js is keyed "/leaflet/leaflet.js", with forward slashes
        // on every platform.
        files["/" + std::filesystem::relative(it->path(), dir, error).generic_string()] = std::move(entry);
    }
    if (!files.count("/index.html")) {
        std::fprintf(stderr, "bsbchart: cannot read the viewer's page in %s\n", dir.c_str());
        return false;
    }
    return true;
}

}  // namespace serve
