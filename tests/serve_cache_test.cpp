// The viewer's tile cache counts the heap its entries really take, measured
// here by the allocator itself (to 2 %: a block may get a little more room
// than asked), and stays within its bound.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "serve_cache.h"

namespace {

// Every heap block this program holds, as the allocator sizes it: what it
// can use and its own word before it.
std::atomic<long long> heapHeld{0};

}  // namespace

void* operator new(size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (!block) throw std::bad_alloc();
    heapHeld += static_cast<long long>(malloc_usable_size(block) + sizeof(void*));
    return block;
}

void operator delete(void* block) noexcept {
    if (!block) return;
    heapHeld -= static_cast<long long>(malloc_usable_size(block) + sizeof(void*));
    std::free(block);
}

void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace {

std::string Key(size_t length, int n) {
    std::string key = std::to_string(n);
    key.insert(0, length > key.size() ? length - key.size() : 0, '/');
    return key;
}

// The cache counts its blocks as glibc's malloc sizes them (the smallest
// gives three words); under another allocator, AddressSanitizer's or
// valgrind's, there is nothing to compare the count with.
bool AllocatorIsGlibcs() {
    void* block = std::malloc(1);
    const size_t usable = malloc_usable_size(block);
    std::free(block);
    return usable == 3 * sizeof(void*);
}

TEST(TileCacheTest, CountsTheHeapItsEntriesTake) {
    if (!AllocatorIsGlibcs()) GTEST_SKIP() << "the heap is not glibc's to measure";
    struct Case {
        size_t tileBytes, spare, keyLength;
        int tiles;
    };
    // Small and large tiles, keys held in the string and on the heap, tiles
    // made with spare room, and enough entries to grow the index's buckets.
    for (const Case& c : {Case{300, 0, 11, 3000}, Case{7000, 0, 11, 500}, Case{40000, 0, 24, 50},
                          Case{1000, 1000, 40, 800}, Case{1, 0, 1, 2000}}) {
        const long long before = heapHeld;
        serve::TileCache cache(size_t{1} << 30);
        for (int i = 0; i < c.tiles; ++i) {
            std::string bytes(c.tileBytes, 'p');
            bytes.reserve(c.tileBytes + c.spare);
            cache.Insert(Key(c.keyLength, i), std::make_shared<const std::string>(std::move(bytes)));
        }
        const long long measured = heapHeld - before;
        const serve::TileCache::Counts counts = cache.counts();
        SCOPED_TRACE(::testing::Message() << c.tileBytes << " + " << c.spare << " bytes, key " << c.keyLength);
        EXPECT_EQ(counts.entries, static_cast<size_t>(c.tiles));
        EXPECT_NEAR(static_cast<double>(counts.bytes), static_cast<double>(measured), measured * 0.02);
    }
}

TEST(TileCacheTest, HeapStaysWithinTheBound) {
    for (size_t capacity : {size_t{1} << 20, size_t{3} << 20}) {
        const long long before = heapHeld;
        serve::TileCache cache(capacity);
        for (int i = 0; i < 4000; ++i)
            cache.Insert(Key(11, i), std::make_shared<const std::string>(size_t{500} + i % 3000, 'q'));
        const serve::TileCache::Counts counts = cache.counts();
        EXPECT_LE(counts.bytes, capacity);
        EXPECT_LE(heapHeld - before, static_cast<long long>(capacity + capacity / 50));
        EXPECT_GT(counts.bytes, capacity - capacity / 50);
        // The newest kept, the oldest dropped.
        EXPECT_TRUE(cache.Find(Key(11, 3999)));
        EXPECT_FALSE(cache.Find(Key(11, 0)));
    }
}

}  // namespace
