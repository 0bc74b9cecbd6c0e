// The watch reports read through io_uring; see readring.h.
#include "platform/host/readring.h"
#include "platform/host/under_valgrind.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plat {

namespace {

// The multishot read came with Linux 6.7, after older headers end: it is
// the opcode that follows IORING_OP_SENDMSG_ZC.
const unsigned kOpReadMultishot = IORING_OP_SENDMSG_ZC + 1;
const unsigned kGroup = 0;

unsigned *at(void *base, unsigned off) {
    return reinterpret_cast<unsigned *>(static_cast<char *>(base) + off);
}

long uring_register(int ring, unsigned op, void *arg, unsigned n) {
    return syscall(__NR_io_uring_register, ring, op, arg, n);
}

bool can_read_multishot(int ring) {
    alignas(struct io_uring_probe) static char mem[sizeof(struct io_uring_probe) + 256 * sizeof(struct io_uring_probe_op)];
    memset(mem, 0, sizeof mem);
    auto *probe = reinterpret_cast<struct io_uring_probe *>(mem);
    if (uring_register(ring, IORING_REGISTER_PROBE, probe, 256) != 0) return false;
    return probe->last_op >= kOpReadMultishot && (probe->ops[kOpReadMultishot].flags & IO_URING_OP_SUPPORTED);
}

} // namespace

bool ReadRing::start(int fd) {
    // Under valgrind, which follows the ring's shared memory only in part,
    // the caller's reads serve.
    if (under_valgrind()) return false;
    struct io_uring_params p;
    memset(&p, 0, sizeof p);
    // Each completion but a read's last holds a buffer: at most kBufs + 1
    // wait at once, which this ring holds.
    p.flags = IORING_SETUP_CQSIZE;
    p.cq_entries = 2 * kBufs;
    int ring = (int)syscall(__NR_io_uring_setup, 2, &p);
    if (ring < 0) return false;
    if (!(p.features & IORING_FEAT_SINGLE_MMAP) || !can_read_multishot(ring)) {
        close(ring);
        return false;
    }
    size_t sq_len = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    size_t cq_len = p.cq_off.cqes + p.cq_entries * sizeof(struct io_uring_cqe);
    size_t len = sq_len > cq_len ? sq_len : cq_len;
    void *rings = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING);
    void *sqes = mmap(nullptr, p.sq_entries * sizeof(struct io_uring_sqe), PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQES);
    // The table of lent buffers starts on a page of its own, the buffers follow.
    size_t table = 4096, mem_len = table + (size_t)kBufs * kBufSize;
    void *mem = mmap(nullptr, mem_len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    struct io_uring_buf_reg reg;
    memset(&reg, 0, sizeof reg);
    reg.ring_addr = (uint64_t)(uintptr_t)mem;
    reg.ring_entries = kBufs;
    reg.bgid = kGroup;
    if (rings == MAP_FAILED || sqes == MAP_FAILED || mem == MAP_FAILED ||
        uring_register(ring, IORING_REGISTER_PBUF_RING, &reg, 1) != 0) {
        if (rings != MAP_FAILED) munmap(rings, len);
        if (sqes != MAP_FAILED) munmap(sqes, p.sq_entries * sizeof(struct io_uring_sqe));
        if (mem != MAP_FAILED) munmap(mem, mem_len);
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
    // The table is an array of entries whose first spare field is the
    // tail (io_uring_buf_ring; in C++ its header puts the array 8 bytes on).
    lent_ = static_cast<struct io_uring_buf *>(mem);
    lent_at_ = reinterpret_cast<unsigned short *>(static_cast<char *>(mem) + offsetof(struct io_uring_buf, resv));
    bufs_ = static_cast<char *>(mem) + table;
    for (unsigned bid = 0; bid < kBufs; bid++)
        give_back(bid);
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

void ReadRing::give_back(unsigned bid) {
    // The table's tail lies over the first entry's spare field: the entry
    // is written field by field.
    struct io_uring_buf &b = lent_[lent_tail_ & (kBufs - 1)];
    b.addr = (uint64_t)(uintptr_t)(bufs_ + (size_t)bid * kBufSize);
    b.len = kBufSize;
    b.bid = (unsigned short)bid;
    lent_tail_++;
    __atomic_store_n(lent_at_, lent_tail_, __ATOMIC_RELEASE);
}

bool ReadRing::arm() {
    unsigned tail = *sq_tail_;
    unsigned idx = tail & *sq_mask_;
    struct io_uring_sqe *e = &sqes_[idx];
    memset(e, 0, sizeof *e);
    e->opcode = (unsigned char)kOpReadMultishot;
    e->fd = fd_;
    e->flags = IOSQE_BUFFER_SELECT;
    e->buf_group = kGroup;
    e->user_data = 1;
    sq_array_[idx] = idx;
    __atomic_store_n(sq_tail_, tail + 1, __ATOMIC_RELEASE);
    long n;
    do
        n = syscall(__NR_io_uring_enter, ring_, 1, 0, 0, nullptr, 0);
    while (n < 0 && errno == EINTR);
    return n == 1;
}

bool ReadRing::drain(void (*take)(void *ctx, const char *data, size_t n), void *ctx) {
    if (broken_) return false;
    int arms = 0;
    for (;;) {
        if (__atomic_load_n(sq_flags_, __ATOMIC_ACQUIRE) & IORING_SQ_CQ_OVERFLOW) {
            // Completions wait in the kernel's own list (the ring's room
            // says they cannot): into the ring with them, in their order.
            syscall(__NR_io_uring_enter, ring_, 0, 0, IORING_ENTER_GETEVENTS, nullptr, 0);
        }
        unsigned head = *cq_head_;
        unsigned tail = __atomic_load_n(cq_tail_, __ATOMIC_ACQUIRE);
        bool ended = false, failed = false;
        for (; head != tail; head++) {
            const struct io_uring_cqe &c = cqes_[head & *cq_mask_];
            if (c.flags & IORING_CQE_F_BUFFER) {
                unsigned bid = c.flags >> IORING_CQE_BUFFER_SHIFT;
                if (c.res > 0 && bid < kBufs) take(ctx, bufs_ + (size_t)bid * kBufSize, (size_t)c.res);
                if (bid < kBufs) give_back(bid);
            } else if (c.res < 0 && c.res != -ENOBUFS) {
                failed = true;
            }
            if (!(c.flags & IORING_CQE_F_MORE)) ended = true;
        }
        __atomic_store_n(cq_head_, head, __ATOMIC_RELEASE);
        if (__atomic_load_n(sq_flags_, __ATOMIC_ACQUIRE) & IORING_SQ_CQ_OVERFLOW) continue;
        if (!ended) return true;
        // The read ended: out of buffers when many reports came between
        // two calls (the rest wait in the queue), or failed.  It is
        // submitted again, and what it reads at once is taken in the next
        // round.  Once it has failed, or the kernel keeps ending it, no
        // read of the ring is left and the caller reads from then on.
        if (failed || arms++ == 8 || !arm()) break;
    }
    broken_ = true;
    return false;
}

} // namespace plat
