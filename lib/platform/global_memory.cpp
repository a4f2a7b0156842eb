// Global memory blocks. Each block carries a small header in front of the
// address that GlobalLock hands out, so the handle of a block is found again
// from its address without any table of blocks (the library keeps no
// writable data). Blocks never move: a locked block keeps its address, and so
// does an unlocked one.
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "testing/test_hooks.h"

namespace {

const uint64_t BLOCK_MAGIC = 0x4d56474c4f42414cull;  // tells a live block
const uint64_t FREED_MAGIC = 0x4d564652454544ull;

struct alignas(16) BlockHeader {
    uint64_t magic;
    size_t size;
    unsigned flags;
    int locks;
};
static_assert(sizeof(BlockHeader) % 16 == 0, "block data stays 16-byte aligned");

BlockHeader *HeaderOf(HGLOBAL handle)
{
    BlockHeader *header = static_cast<BlockHeader *>(handle);
    if (!header || header->magic != BLOCK_MAGIC)
        return nullptr;
    return header;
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
    TestHookGlobalBlockAllocated();
    BlockHeader *header = static_cast<BlockHeader *>(raw);
    header->magic = BLOCK_MAGIC;
    header->size = size;
    header->flags = flags;
    header->locks = 0;
    return header;
}

extern "C" void *GlobalLock(HGLOBAL handle)
{
    BlockHeader *header = HeaderOf(handle);
    if (!header)
        return nullptr;
    ++header->locks;
    return header + 1;
}

extern "C" HGLOBAL GlobalHandle(const void *address)
{
    if (!address)
        return nullptr;
    const BlockHeader *header = static_cast<const BlockHeader *>(address) - 1;
    if (header->magic != BLOCK_MAGIC)
        return nullptr;
    return const_cast<BlockHeader *>(header);
}

extern "C" int GlobalUnlock(HGLOBAL handle)
{
    BlockHeader *header = HeaderOf(handle);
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
    BlockHeader *header = HeaderOf(handle);
    if (!header)
        return handle;
    header->magic = FREED_MAGIC;  // a stale address no longer looks like a block
    std::free(header);
    TestHookGlobalBlockFreed();
    return nullptr;
}
