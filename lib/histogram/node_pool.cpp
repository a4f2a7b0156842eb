/*
 * Gives out ColorNodes by moving a pointer through the newest of a list of heap blocks. Each
 * block's header links to the one before it, which is how NodePoolFree reaches them all.
 */
#include "node_pool.h"

#include <cstddef>

#include "platform/platform.h"

// A block: this header, then its nodes.
struct NodeChunk {
    NodeChunk *older;
};

static_assert(sizeof(NodeChunk) % alignof(ColorNode) == 0, "nodes follow the header aligned");

namespace {

bool AddChunk(NodePool *pool, int32_t nodes)
{
    NodeChunk *chunk = static_cast<NodeChunk *>(
        HeapBlockAlloc(sizeof(NodeChunk) + size_t(nodes) * sizeof(ColorNode)));
    if (!chunk)
        return false;
    // Nodes still free in the previous block are not given out after this; they are released with
    // it.
    chunk->older = pool->chunks;
    pool->chunks = chunk;
    pool->next = reinterpret_cast<ColorNode *>(chunk + 1);
    pool->end = pool->next + nodes;
    return true;
}

}  // namespace

bool NodePoolReserve(NodePool *pool, int32_t count)
{
    // An empty pool has 0 nodes free, so a count of 0 would otherwise pass the test below without
    // a block.
    if (count < 1)
        count = 1;
    if (pool->end - pool->next >= count)
        return true;
    return AddChunk(pool, count);
}

ColorNode *NodePoolTakeFromNewBlock(NodePool *pool)
{
    if (!AddChunk(pool, NODE_CHUNK_NODES))
        return nullptr;
    return pool->next++;
}

void NodePoolFree(NodePool *pool)
{
    while (NodeChunk *chunk = pool->chunks) {
        // The link lies inside the block, so it is read before the block is freed.
        pool->chunks = chunk->older;
        HeapBlockFree(chunk);
    }
    *pool = EmptyNodePool();
}
