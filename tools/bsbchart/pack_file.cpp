/*
 * Writes packs under a hidden temporary name beside their final path and renames them into place,
 * with signal handlers that delete the partial file if the command is interrupted.
 * TemporaryFile::Create installs the handlers and records the name in a fixed global buffer that
 * the handler reads. Commit or the destructor clears that record, and every change to it is made
 * with SIGINT, SIGTERM and SIGHUP blocked, so the handler never sees a half-written name. Beside
 * these sit unnamed scratch files, positioned reads and writes that carry on after short
 * transfers, and a content hash for spotting identical tiles.
 */
#include "pack_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace command {

namespace {

// The temporary file the signal handler removes: set only while signals
// are blocked.
char g_temporary[4096];
// Nonzero only while g_temporary names a file that still exists under that name; sig_atomic_t so
// the handler reads it in one step.
volatile sig_atomic_t g_hasTemporary = 0;

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Calls only unlink, write and _exit, which may be used inside a signal handler. Without a
// recorded name it still prints the message and exits with status 1.
extern "C" void RemovePackAndExit(int) {
    if (g_hasTemporary) unlink(g_temporary);
    static const char line[] = "bsbchart: interrupted; no pack written\n";
    ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
    (void)ignored;
    _exit(1);
}

// Returns the mask in force before, for RestoreSignals; pthread_sigmask changes the calling
// thread's mask.
sigset_t BlockCleanupSignals() {
    sigset_t set, previous;
    sigemptyset(&set);
    for (int signal : kCleanupSignals) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    return previous;
}

void RestoreSignals(const sigset_t& previous) { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }

// "charts/a.pmtiles" gives "charts", "/a.pmtiles" gives "/", and "a.pmtiles" gives ".".
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// umask can only be read by setting it, so it is set to 0 and put straight back; with a mask of
// 022 the result is 0644.
mode_t CreationMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

// Closes first, then removes the temporary name unless Commit already renamed it or Create never
// made it.
TemporaryFile::~TemporaryFile() {
    if (fd_ >= 0) close(fd_);
    if (!active_) return;
    const sigset_t previous = BlockCleanupSignals();
    unlink(name_.c_str());
    g_hasTemporary = 0;
    RestoreSignals(previous);
}

// "charts/a.mbtiles" gives the pattern "charts/.a.mbtiles.part-XXXXXX", in the same directory so
// the later rename stays on one file system. A pattern of 4096 bytes or more is refused so that it
// and its terminating zero fit g_temporary.
std::string TemporaryFile::Create(const std::string& path) {
    if (active_) return "a pack is already being written";
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = directory + "." + base + ".part-XXXXXX";
    if (pattern.size() >= sizeof g_temporary) return "the pack's name is too long";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemovePackAndExit;
    sigemptyset(&action.sa_mask);
    // Handlers are installed and the file is created and recorded while the signals are blocked,
    // so an interrupt either comes before the file exists or finds its name recorded.
    const sigset_t previous = BlockCleanupSignals();
    for (int signal : kCleanupSignals) sigaction(signal, &action, nullptr);
    fd_ = mkstemp(name.data());
    // Saved at once, because restoring the mask may change errno.
    const int error = errno;
    if (fd_ >= 0) {
        std::memcpy(g_temporary, name.data(), name.size());
        g_hasTemporary = 1;
        active_ = true;
        name_ = name.data();
        path_ = path;
    }
    RestoreSignals(previous);
    if (fd_ < 0) return std::strerror(error);
    // mkstemp creates the file readable only by its owner; this gives it the mode of an ordinarily
    // created file. If it fails, the file stays recorded and the destructor removes it.
    if (fchmod(fd_, CreationMode()) != 0) return std::strerror(errno);
    return "";
}

// fsync comes before the rename so the pack holds its bytes; the first error from fsync, close or
// rename is kept, and on any error the temporary file is removed instead.
std::string TemporaryFile::Commit() {
    if (!active_) return "no pack is being written";
    int error = 0;
    if (fd_ >= 0 && fsync(fd_) != 0) error = errno;
    if (fd_ >= 0 && close(fd_) != 0 && !error) error = errno;
    fd_ = -1;
    // Blocked so that no signal lands between the rename and the clearing of the record.
    const sigset_t previous = BlockCleanupSignals();
    if (!error && rename(name_.c_str(), path_.c_str()) != 0) error = errno;
    if (error) unlink(name_.c_str());
    g_hasTemporary = 0;
    active_ = false;
    RestoreSignals(previous);
    return error ? std::strerror(error) : "";
}

// O_TMPFILE makes a file with no name; where that fails, a named file is made and unlinked at
// once, so only the descriptor keeps it.
int CreateScratchFile(const std::string& path) {
#if defined(O_TMPFILE)
    const int unnamed = open(DirectoryOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0) return unnamed;
#endif
    std::string pattern = DirectoryOf(path) + "/.bsbchart-scratch-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd >= 0) unlink(name.data());
    return fd;
}

// pwrite may write fewer bytes than asked, so the loop continues from where it stopped and retries
// on EINTR; a write of 0 bytes is reported as EIO so the loop cannot spin.
int WriteAt(int fd, const void* bytes, size_t size, uint64_t offset) {
    const char* from = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t wrote = pwrite(fd, from, size, static_cast<off_t>(offset));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        from += wrote;
        size -= static_cast<size_t>(wrote);
        offset += static_cast<uint64_t>(wrote);
    }
    return 0;
}

bool ReadAt(int fd, void* bytes, size_t size, uint64_t offset) {
    char* to = static_cast<char*>(bytes);
    while (size > 0) {
        const ssize_t got = pread(fd, to, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 bytes is end of file before size bytes arrived.
        if (got <= 0) return false;
        to += got;
        size -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

// FNV-1a: each byte is XORed in, then the hash is multiplied by the FNV prime modulo 2^64; an
// empty vector gives the starting value.
uint64_t ContentHash(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 1469598103934665603ull;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
    return hash;
}

}  // namespace command
