// The nodes of one QUANTIZEDIB call, taken from a few large blocks.
//
// A host that runs the stages itself (_M_BOX, _DITHER on a record it lays
// out) may free the nodes the library added to its table, one by one, so on
// such a record every node stays a heap block of its own. The record of a
// QUANTIZEDIB call is never seen by a host: the nodes it has (only with the
// popularity palette, which reads the counts through them) come from this
// pool instead, which makes a node cost a pointer bump and the release of
// all of them a few frees, whatever the number of cells the image touches.
#ifndef MORVELTA_NODE_POOL_H
#define MORVELTA_NODE_POOL_H

#include <cstdint>

#include "morvelta.h"

struct NodeChunk;

struct NodePool {
    NodeChunk *chunks;  // the newest block first
    ColorNode *next;    // the next free node of the newest block
    ColorNode *end;     // one past its last node
};

// Nodes a block holds when nothing asked for a larger one.
constexpr int32_t NODE_CHUNK_NODES = 1024;

// An empty pool: no blocks, every request allocates.
inline NodePool EmptyNodePool() { return NodePool{nullptr, nullptr, nullptr}; }

// Makes room for count more nodes in the newest block, allocating a block of
// exactly max(count, 1) nodes when it has fewer free. Returns false when that
// block cannot be allocated (the pool is unchanged then).
bool NodePoolReserve(NodePool *pool, int32_t count);

// A node from the pool, its fields not set. Returns null only when a new
// block of NODE_CHUNK_NODES nodes is needed and cannot be allocated.
ColorNode *NodePoolTakeFromNewBlock(NodePool *pool);
inline ColorNode *NodePoolTake(NodePool *pool)
{
    return pool->next != pool->end ? pool->next++ : NodePoolTakeFromNewBlock(pool);
}

// Releases every block (every node the pool gave) and empties the pool.
void NodePoolFree(NodePool *pool);

#endif
