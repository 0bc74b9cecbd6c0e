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
};

} // namespace

extern "C" {

unsigned long dos_coreleft(void) {
    uint64_t total = plat::machine().memory;
    return total > in_use ? (unsigned long)(total - in_use) : 0;
}

void *dos_malloc(unsigned size) {
    if (size > 65534u || size > dos_coreleft()) return nullptr;
    BlockHead *h = static_cast<BlockHead *>(malloc(sizeof(BlockHead) + (size ? size : 1)));
    if (!h) return nullptr;
    h->size = size;
    in_use += size;
    return h + 1;
}

void dos_free(void *block) {
    if (!block) return;
    BlockHead *h = static_cast<BlockHead *>(block) - 1;
    in_use -= h->size;
    free(h);
}

} // extern "C"
