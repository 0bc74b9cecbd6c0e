// The heap as the programs see it: the free figure of the machine file
// ([dos] memory), less what is allocated now.
#include "platform/dos.h"
#include "platform/host/runtime.h"

#include <cstdlib>

namespace {

unsigned long in_use = 0;

// Each block carries its size in front, so that dos_free can give it back.
struct alignas(16) BlockHead {
    unsigned long size;
    unsigned long room; // bytes the block holds, at least size
};

// The block freed last, kept for the next allocation it can serve: the
// installer takes and frees one buffer for every file it copies.
BlockHead *kept = nullptr;

} // namespace

extern "C" {

unsigned long dos_coreleft(void) {
    uint64_t total = plat::machine().memory;
    return total > in_use ? (unsigned long)(total - in_use) : 0;
}

void *dos_malloc(unsigned size) {
    if (size > 65534u || size > dos_coreleft()) return nullptr;
    BlockHead *h = nullptr;
    if (kept && kept->room >= size && kept->room / 2 <= size) {
        h = kept;
        kept = nullptr;
    } else {
        h = static_cast<BlockHead *>(malloc(sizeof(BlockHead) + (size ? size : 1)));
        if (!h) return nullptr;
        h->room = size;
    }
    h->size = size;
    in_use += size;
    return h + 1;
}

void dos_free(void *block) {
    if (!block) return;
    BlockHead *h = static_cast<BlockHead *>(block) - 1;
    in_use -= h->size;
    free(kept);
    kept = h;
}

} // extern "C"
