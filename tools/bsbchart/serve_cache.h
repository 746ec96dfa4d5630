// The viewer's tile cache: finished PNG tiles by request, the least recently
// used dropped first once the heap they take would pass the bound. Shared by
// the server's worker threads.
#ifndef BSBCHART_COMMAND_SERVE_CACHE_H
#define BSBCHART_COMMAND_SERVE_CACHE_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace serve {

class TileCache {
public:
    // capacity 0: nothing is kept.
    explicit TileCache(size_t capacityBytes) : capacity_(capacityBytes) {}

    // The tile, or null; a hit makes it the most recently used.
    std::shared_ptr<const std::string> Find(const std::string& key);
    // `tile` is best made with std::make_shared and no spare capacity: the
    // cache counts what it holds as made so.
    void Insert(const std::string& key, std::shared_ptr<const std::string> tile);

    struct Counts {
        size_t bytes = 0;  // the heap the entries and their index take
        size_t entries = 0;
        uint64_t hits = 0;
        uint64_t misses = 0;
    };
    Counts counts() const;

    // The heap block the allocator gives for a request of `bytes`: a word
    // of its own before it, rounded up to 16 bytes, 32 at least (glibc on
    // 64-bit machines, and close elsewhere).
    static size_t HeapBlock(size_t bytes);

private:
    using Entry = std::pair<std::string, std::shared_ptr<const std::string>>;
    // The heap one entry takes: its node in the list and in the index, the
    // key's two copies, the tile's shared block and its bytes.
    static size_t Cost(const Entry& entry);
    size_t Held() const;  // every entry's cost and the index's buckets
    void DropOldest();

    mutable std::mutex mutex_;
    const size_t capacity_;
    size_t bytes_ = 0;  // the entries' costs
    uint64_t hits_ = 0, misses_ = 0;
    std::list<Entry> order_;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

}  // namespace serve

#endif
