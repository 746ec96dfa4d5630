// The page's files, read once at start from the folder installed beside the
// command (in the build tree viewer/ next to it, installed
// PREFIX/share/bsbchart/viewer): requests never reach the file system.
#ifndef BSBCHART_COMMAND_SERVE_FILES_H
#define BSBCHART_COMMAND_SERVE_FILES_H

#include <ctime>
#include <map>
#include <string>

namespace serve {

struct StaticFile {
    std::string body;
    std::string type;
    std::string etag;       // quoted, from the content
    time_t modified = 0;    // the file's time
};

// By request path ("/index.html", "/leaflet/leaflet.js", ...).
using StaticFiles = std::map<std::string, StaticFile>;

// False, with the reason on stderr, when the page is missing.
bool LoadStaticFiles(StaticFiles& files);

// A strong entity tag for `bytes`: a 64-bit FNV-1a hash, quoted.
std::string ContentTag(const std::string& bytes);

}  // namespace serve

#endif
