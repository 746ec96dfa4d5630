#include "serve_cache.h"

namespace serve {

namespace {

// The heap a string's text takes: none while it fits in the string itself.
size_t TextHeap(const std::string& text) {
    return text.capacity() > std::string().capacity() ? TileCache::HeapBlock(text.capacity() + 1) : 0;
}

}  // namespace

size_t TileCache::HeapBlock(size_t bytes) {
    const size_t block = (bytes + sizeof(void*) + 15) / 16 * 16;
    return block < 32 ? 32 : block;
}

size_t TileCache::Cost(const Entry& entry) {
    using IndexNode = std::pair<const std::string, std::list<Entry>::iterator>;
    // A list node is two links and the entry; an index node a link, the
    // key and iterator and the key's hash; make_shared puts the use counts
    // and the string in one block.
    const size_t listNode = HeapBlock(2 * sizeof(void*) + sizeof(Entry));
    const size_t indexNode = HeapBlock(sizeof(void*) + sizeof(IndexNode) + sizeof(size_t));
    const size_t shared = HeapBlock(2 * sizeof(void*) + sizeof(std::string));
    return listNode + indexNode + 2 * TextHeap(entry.first) + shared + TextHeap(*entry.second);
}

size_t TileCache::Held() const {
    // One bucket is kept inside the index; more take a block of their own.
    const size_t buckets = index_.bucket_count();
    return bytes_ + (buckets > 1 ? HeapBlock(buckets * sizeof(void*)) : 0);
}

void TileCache::DropOldest() {
    bytes_ -= Cost(order_.back());
    index_.erase(order_.back().first);
    order_.pop_back();
}

std::shared_ptr<const std::string> TileCache::Find(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = index_.find(key);
    if (found == index_.end()) {
        ++misses_;
        return nullptr;
    }
    ++hits_;
    order_.splice(order_.begin(), order_, found->second);
    return found->second->second;
}

void TileCache::Insert(const std::string& key, std::shared_ptr<const std::string> tile) {
    if (!tile) return;
    Entry entry(key, std::move(tile));
    const size_t cost = Cost(entry);
    if (cost > capacity_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = index_.find(key);
    if (found != index_.end()) {
        // Made twice by requests that came at once: the first one stays.
        order_.splice(order_.begin(), order_, found->second);
        return;
    }
    while (!order_.empty() && Held() + cost > capacity_) DropOldest();
    order_.push_front(std::move(entry));
    index_.emplace(order_.front().first, order_.begin());
    bytes_ += cost;
    // The index may have grown its buckets.
    while (!order_.empty() && Held() > capacity_) DropOldest();
}

TileCache::Counts TileCache::counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    Counts counts;
    counts.bytes = Held();
    counts.entries = order_.size();
    counts.hits = hits_;
    counts.misses = misses_;
    return counts;
}

}  // namespace serve
