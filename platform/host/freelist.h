// Blocks of one size kept for the next allocation rather than given back
// to the heap: the DOS calls make and drop the same few objects (a path's
// parts, an open file) for every file a program copies.  The DOS services
// run on the program's thread only.
#pragma once

#include <cstddef>
#include <new>

namespace plat {

template <size_t Size, size_t Kept> class FreeList {
  public:
    static void *take() {
        if (Link *l = head) {
            head = l->next;
            count--;
            return l;
        }
        return ::operator new(Size);
    }
    static void give(void *p) {
        if (count >= Kept) {
            ::operator delete(p);
            return;
        }
        Link *l = static_cast<Link *>(p);
        l->next = head;
        head = l;
        count++;
    }

  private:
    struct Link {
        Link *next;
    };
    static_assert(Size >= sizeof(Link), "a kept block holds its link");
    static inline Link *head = nullptr;
    static inline size_t count = 0;
};

} // namespace plat
