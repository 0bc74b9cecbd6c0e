// A notice that a descriptor has become readable, read from memory the
// kernel shares with the program: an io_uring multishot poll, whose every
// wake-up of the descriptor lands as a completion in the ring.  Asking
// whether anything came costs no system call, where a read of an empty
// queue costs one.  Where the kernel offers no io_uring, or refuses it,
// start() says so and the caller reads as before.
#pragma once

struct io_uring_sqe;
struct io_uring_cqe;

namespace plat {

class PollRing {
  public:
    // Watch fd for readability from now on; false when no ring can be had.
    bool start(int fd);
    // True when fd may have become readable since the last call, or when
    // the ring can no longer tell (then always true); the notices are
    // taken.  A wake-up after the call shows at the next one.
    bool fired();

  private:
    int ring_ = -1, fd_ = -1;
    bool broken_ = false;
    unsigned *sq_tail_ = nullptr, *sq_mask_ = nullptr, *sq_array_ = nullptr, *sq_flags_ = nullptr;
    unsigned *cq_head_ = nullptr, *cq_tail_ = nullptr, *cq_mask_ = nullptr;
    io_uring_sqe *sqes_ = nullptr;
    io_uring_cqe *cqes_ = nullptr;
    // Submits the multishot poll; false when the kernel took no request.
    bool arm();
};

} // namespace plat
