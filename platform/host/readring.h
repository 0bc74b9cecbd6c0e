// The watch reports read by the kernel into memory the program shares with
// it: an io_uring multishot read of the inotify instance, into buffers the
// ring lends and the program gives back.  A call with nothing to learn
// makes no system call, and one with something to learn makes none either:
// the reports are in memory by the time the system call that caused them
// returns (the kernel reads them on the way back to the program).  Where
// the kernel offers no such read, or refuses it, start() says so and the
// caller reads the instance itself.
#pragma once

#include <cstddef>

struct io_uring_cqe;
struct io_uring_sqe;
struct io_uring_buf;

namespace plat {

class ReadRing {
  public:
    // Read fd from now on; false when no ring can be had.
    bool start(int fd);
    // Hands each piece the kernel read since the last call to take, in
    // the order read.  False once the ring can read no more: all it read
    // has been handed out, and the caller reads fd itself from then on.
    bool drain(void (*take)(void *ctx, const char *data, size_t n), void *ctx);

  private:
    static const unsigned kBufs = 32;      // a power of two
    static const unsigned kBufSize = 2048; // whole reports only: 64 short ones
    int ring_ = -1, fd_ = -1;
    bool broken_ = false;
    unsigned *sq_tail_ = nullptr, *sq_mask_ = nullptr, *sq_array_ = nullptr, *sq_flags_ = nullptr;
    unsigned *cq_head_ = nullptr, *cq_tail_ = nullptr, *cq_mask_ = nullptr;
    io_uring_sqe *sqes_ = nullptr;
    io_uring_cqe *cqes_ = nullptr;
    // The table of buffers the kernel may read into, and its tail.
    io_uring_buf *lent_ = nullptr;
    unsigned short *lent_at_ = nullptr;
    char *bufs_ = nullptr;
    unsigned short lent_tail_ = 0;
    // Submits the multishot read; false when the kernel took no request.
    bool arm();
    // Lends buffer bid to the kernel again.
    void give_back(unsigned bid);
};

} // namespace plat
