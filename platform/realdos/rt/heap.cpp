// The heap: the part of the program's 64 KB segment between the end of its
// data and the bottom of its stack.  First fit over a list of blocks, each
// with a two-byte head (size, low bit set when in use); neighbours merge
// when freed.  Blocks hold up to 65,534 bytes, as the programs expect.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/dos.h"

extern "C" char __heap_start[], __heap_end[];

namespace {

typedef uint16_t Head;
bool ready = false;

Head *first() {
    return (Head *)(((uintptr_t)__heap_start + 1) & ~(uintptr_t)1);
}
Head *limit() {
    return (Head *)((uintptr_t)__heap_end & ~(uintptr_t)1);
}
unsigned size_of(Head *h) {
    return *h & 0xfffe;
}
Head *next_of(Head *h) {
    return (Head *)((char *)h + 2 + size_of(h));
}

void start() {
    Head *h = first();
    unsigned total = (unsigned)((char *)limit() - (char *)h) - 2;
    *h = (Head)(total & 0xfffe);
    ready = true;
}

// Merge free runs so that a free block is never followed by a free block.
void merge() {
    for (Head *h = first(); h < limit(); h = next_of(h)) {
        if (*h & 1) continue;
        for (Head *n = next_of(h); n < limit() && !(*n & 1); n = next_of(h)) {
            unsigned joined = size_of(h) + 2 + size_of(n);
            if (joined > 0xfffe) break;
            *h = (Head)joined;
        }
    }
}

} // namespace

extern "C" {

void *malloc(size_t n) {
    if (!ready) start();
    if (n > 65534u) return nullptr;
    unsigned want = ((unsigned)n + 1) & ~1u;
    if (want == 0) want = 2;
    for (Head *h = first(); h < limit(); h = next_of(h)) {
        if ((*h & 1) || size_of(h) < want) continue;
        unsigned rest = size_of(h) - want;
        if (rest >= 4) { // split: the rest becomes a free block of its own
            *h = (Head)want;
            *next_of(h) = (Head)(rest - 2);
        }
        *h |= 1;
        return h + 1;
    }
    return nullptr;
}

void *calloc(size_t n, size_t size) {
    if (size && n > 65534u / size) return nullptr;
    void *p = malloc(n * size);
    if (p) memset(p, 0, n * size);
    return p;
}

void free(void *p) {
    if (!p) return;
    Head *h = (Head *)p - 1;
    *h &= 0xfffe;
    merge();
}

unsigned long dos_coreleft(void) {
    if (!ready) start();
    unsigned best = 0;
    for (Head *h = first(); h < limit(); h = next_of(h))
        if (!(*h & 1) && size_of(h) > best) best = size_of(h);
    return best;
}

void *dos_malloc(unsigned size) {
    return malloc(size);
}

void dos_free(void *block) {
    free(block);
}

} // extern "C"
