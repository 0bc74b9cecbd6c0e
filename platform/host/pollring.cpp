// The readiness notice through io_uring; see pollring.h.
#include "platform/host/pollring.h"
#include "platform/host/under_valgrind.h"

#include <cerrno>
#include <cstring>
#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {

unsigned *at(void *base, unsigned off) {
    return reinterpret_cast<unsigned *>(static_cast<char *>(base) + off);
}

} // namespace

bool PollRing::start(int fd) {
    // Under valgrind, which follows the ring's shared memory only in part,
    // the reads serve.
    if (under_valgrind()) return false;
    struct io_uring_params p;
    memset(&p, 0, sizeof p);
    // Room for many wake-ups between two calls; more than that overflows
    // into the kernel's own list, which the next call empties.
    p.flags = IORING_SETUP_CQSIZE;
    p.cq_entries = 64;
    int ring = (int)syscall(__NR_io_uring_setup, 2, &p);
    if (ring < 0) return false;
    // A kernel that drops completions on overflow could lose a notice.
    if (!(p.features & IORING_FEAT_NODROP) || !(p.features & IORING_FEAT_SINGLE_MMAP)) {
        close(ring);
        return false;
    }
    size_t sq_len = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    size_t cq_len = p.cq_off.cqes + p.cq_entries * sizeof(struct io_uring_cqe);
    size_t len = sq_len > cq_len ? sq_len : cq_len;
    void *rings = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING);
    if (rings == MAP_FAILED) {
        close(ring);
        return false;
    }
    void *sqes = mmap(nullptr, p.sq_entries * sizeof(struct io_uring_sqe), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQES);
    if (sqes == MAP_FAILED) {
        munmap(rings, len);
        close(ring);
        return false;
    }
    sq_tail_ = at(rings, p.sq_off.tail);
    sq_mask_ = at(rings, p.sq_off.ring_mask);
    sq_array_ = at(rings, p.sq_off.array);
    sq_flags_ = at(rings, p.sq_off.flags);
    cq_head_ = at(rings, p.cq_off.head);
    cq_tail_ = at(rings, p.cq_off.tail);
    cq_mask_ = at(rings, p.cq_off.ring_mask);
    sqes_ = static_cast<struct io_uring_sqe *>(sqes);
    cqes_ = reinterpret_cast<struct io_uring_cqe *>(static_cast<char *>(rings) + p.cq_off.cqes);
    ring_ = ring;
    fd_ = fd;
    // The ring and its maps live as long as the program: the kernel takes
    // them back at exit.
    if (!arm()) {
        broken_ = true;
        return false;
    }
    return true;
}

bool PollRing::arm() {
    unsigned tail = *sq_tail_;
    unsigned idx = tail & *sq_mask_;
    struct io_uring_sqe *e = &sqes_[idx];
    memset(e, 0, sizeof *e);
    e->opcode = IORING_OP_POLL_ADD;
    e->fd = fd_;
    e->poll32_events = POLLIN;
    e->len = IORING_POLL_ADD_MULTI;
    e->user_data = 1;
    sq_array_[idx] = idx;
    __atomic_store_n(sq_tail_, tail + 1, __ATOMIC_RELEASE);
    long n;
    do
        n = syscall(__NR_io_uring_enter, ring_, 1, 0, 0, nullptr, 0);
    while (n < 0 && errno == EINTR);
    return n == 1;
}

bool PollRing::fired() {
    if (broken_) return true;
    bool any = false;
    if (__atomic_load_n(sq_flags_, __ATOMIC_ACQUIRE) & IORING_SQ_CQ_OVERFLOW) {
        // Completions wait in the kernel's list: into the ring with them.
        syscall(__NR_io_uring_enter, ring_, 0, 0, IORING_ENTER_GETEVENTS, nullptr, 0);
        any = true;
    }
    unsigned head = *cq_head_;
    unsigned tail = __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE);
    bool ended = false;
    for (; head != tail; head++) {
        const struct io_uring_cqe &c = cqes_[head & *cq_mask_];
        if (c.res < 0) broken_ = true; // the poll itself failed
        if (!(c.flags & IORING_CQE_F_MORE)) ended = true;
        any = true;
    }
    __atomic_store_n(cq_head_, head, __ATOMIC_RELEASE);
    // A multishot poll the kernel ended (it does so when the ring
    // overflows) is submitted again; past a failure, every call reads.
    if (ended && !broken_ && !arm()) broken_ = true;
    return any || broken_;
}

} // namespace plat
