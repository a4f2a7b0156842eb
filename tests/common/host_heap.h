// The blocks a host gives the nodes of a work record it lays out, and how it
// releases every node of the table (its own and those the library added):
// the process heap on Windows, malloc() and free() elsewhere, as the public
// header says.
#ifndef MORVELTA_TESTS_HOST_HEAP_H
#define MORVELTA_TESTS_HOST_HEAP_H

#include <morvelta.h>

#include <cstdlib>

inline ColorNode *HostNodeAlloc()
{
#ifdef _WIN32
    return static_cast<ColorNode *>(HeapAlloc(GetProcessHeap(), 0, sizeof(ColorNode)));
#else
    return static_cast<ColorNode *>(std::malloc(sizeof(ColorNode)));
#endif
}

inline void HostNodeFree(ColorNode *node)
{
#ifdef _WIN32
    if (node)
        HeapFree(GetProcessHeap(), 0, node);
#else
    std::free(node);
#endif
}

#endif
