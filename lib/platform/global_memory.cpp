// Global memory blocks. Each block carries a small header in front of the
// address that GlobalLock hands out, and the handle of a block is the
// header's address. Blocks never move: a locked block keeps its address, and
// so does an unlocked one.
//
// A host may hand these calls anything: a handle it freed before, an address
// that never came from GlobalLock, a stray integer. The system's own calls
// answer such values with their failure result, and so must these. Reading a
// header to tell a block from garbage would read freed or foreign memory, so
// the live blocks are listed in one table, the only writable data of the
// platform layer: a value is looked up there first and only a listed block's
// header is ever touched. The table is a small open-addressed set behind one
// lock; a call takes it once, and a reduction makes a handful of calls. It is
// plain data with a static initialiser, and the lock is the system's own, so
// that the library still needs nothing of the C++ runtime: a C host links the
// static library with its C compiler alone.
#include <pthread.h>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "testing/test_hooks.h"

namespace {

struct alignas(16) BlockHeader {
    size_t size;
    unsigned flags;
    int locks;
};
static_assert(sizeof(BlockHeader) % 16 == 0, "block data stays 16-byte aligned");

// The set of live headers. A slot holds a header's address, 0 when it was
// never used, or TOMBSTONE when its block was freed (so that a later entry
// that had probed past it is still found).
const uintptr_t TOMBSTONE = 1;

struct BlockTable {
    pthread_mutex_t lock;
    uintptr_t *slots;
    size_t capacity;  // a power of two, or 0 before the first block
    size_t used;      // live entries and tombstones
};

BlockTable liveBlocks = {PTHREAD_MUTEX_INITIALIZER, nullptr, 0, 0};

// Holds the table's lock for its scope.
struct TableLock {
    TableLock() { pthread_mutex_lock(&liveBlocks.lock); }
    ~TableLock() { pthread_mutex_unlock(&liveBlocks.lock); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
};

size_t SlotOf(uintptr_t key, size_t capacity)
{
    // Headers are 16-byte aligned: drop the bits that are always 0, then
    // spread the rest over the table.
    uint64_t h = static_cast<uint64_t>(key >> 4) * 0x9e3779b97f4a7c15ull;
    return static_cast<size_t>(h >> 20) & (capacity - 1);
}

// The slot that holds key, or null. The caller holds the table's lock.
uintptr_t *Find(BlockTable &table, uintptr_t key)
{
    if (table.capacity == 0 || key <= TOMBSTONE)
        return nullptr;
    for (size_t i = SlotOf(key, table.capacity), probes = 0; probes < table.capacity;
         i = (i + 1) & (table.capacity - 1), ++probes) {
        if (table.slots[i] == key)
            return &table.slots[i];
        if (table.slots[i] == 0)
            return nullptr;
    }
    return nullptr;
}

void Place(uintptr_t *slots, size_t capacity, uintptr_t key)
{
    size_t i = SlotOf(key, capacity);
    while (slots[i] > TOMBSTONE)
        i = (i + 1) & (capacity - 1);
    slots[i] = key;
}

// Adds key; false when the table could not grow (memory ran out). The caller
// holds the table's lock.
bool Insert(BlockTable &table, uintptr_t key)
{
    // Kept at most half full, tombstones included, so probes stay short and
    // always meet an empty slot.
    if ((table.used + 1) * 2 > table.capacity) {
        size_t live = 0;
        for (size_t i = 0; i < table.capacity; ++i)
            live += table.slots[i] > TOMBSTONE;
        size_t capacity = 64;
        while ((live + 1) * 4 > capacity)
            capacity *= 2;
        uintptr_t *slots = static_cast<uintptr_t *>(std::calloc(capacity, sizeof(uintptr_t)));
        if (!slots)
            return false;
        for (size_t i = 0; i < table.capacity; ++i)
            if (table.slots[i] > TOMBSTONE)
                Place(slots, capacity, table.slots[i]);
        std::free(table.slots);
        table.slots = slots;
        table.capacity = capacity;
        table.used = live;
    }
    Place(table.slots, table.capacity, key);
    ++table.used;
    return true;
}

// The header of a live block, or null for anything else. The caller holds
// the table's lock.
BlockHeader *LiveHeader(BlockTable &table, HGLOBAL handle)
{
    uintptr_t key = reinterpret_cast<uintptr_t>(handle);
    return Find(table, key) ? reinterpret_cast<BlockHeader *>(key) : nullptr;
}

}  // namespace

extern "C" HGLOBAL GlobalAlloc(unsigned flags, size_t size)
{
    if (size > SIZE_MAX - sizeof(BlockHeader))
        return nullptr;
    if (!TestHookAllowAllocation())
        return nullptr;
    size_t total = sizeof(BlockHeader) + size;
    void *raw = (flags & GMEM_ZEROINIT) ? std::calloc(1, total) : std::malloc(total);
    if (!raw)
        return nullptr;
    BlockHeader *header = static_cast<BlockHeader *>(raw);
    header->size = size;
    header->flags = flags;
    header->locks = 0;
    {
        TableLock guard;
        if (!Insert(liveBlocks, reinterpret_cast<uintptr_t>(header))) {
            std::free(raw);
            return nullptr;
        }
    }
    TestHookGlobalBlockAllocated();
    return header;
}

extern "C" void *GlobalLock(HGLOBAL handle)
{
    TableLock guard;
    BlockHeader *header = LiveHeader(liveBlocks, handle);
    if (!header)
        return nullptr;
    ++header->locks;
    return header + 1;
}

extern "C" HGLOBAL GlobalHandle(const void *address)
{
    // The header's address is worked out as a number, never read, until the
    // table says a block starts there.
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    if (at < sizeof(BlockHeader))
        return nullptr;
    HGLOBAL candidate = reinterpret_cast<HGLOBAL>(at - sizeof(BlockHeader));
    TableLock guard;
    return LiveHeader(liveBlocks, candidate) ? candidate : nullptr;
}

extern "C" int GlobalUnlock(HGLOBAL handle)
{
    TableLock guard;
    BlockHeader *header = LiveHeader(liveBlocks, handle);
    if (!header)
        return 0;
    if (header->locks > 0)
        --header->locks;
    return header->locks > 0;
}

extern "C" HGLOBAL GlobalFree(HGLOBAL handle)
{
    if (!handle)
        return nullptr;
    {
        TableLock guard;
        uintptr_t *slot = Find(liveBlocks, reinterpret_cast<uintptr_t>(handle));
        if (!slot)
            return handle;
        *slot = TOMBSTONE;
    }
    std::free(handle);
    TestHookGlobalBlockFreed();
    return nullptr;
}
