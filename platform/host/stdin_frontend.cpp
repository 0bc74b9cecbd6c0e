// Keys as the bytes of standard input, one key a byte; headless.
#include "platform/host/keyscript.h"
#include "platform/host/runtime.h"

#include <cerrno>
#include <unistd.h>

namespace plat {

namespace {

class StdinFrontend : public Frontend {
  public:
    int wait_key() override {
        for (;;) {
            unsigned char b;
            ssize_t n = read(0, &b, 1);
            if (n == 1) return b;
            if (n < 0 && errno == EINTR) continue;
            keys_exhausted();
        }
    }
    // The bytes are keys pressed when the program waits for one, as the
    // ordinary keys of a key script: a keyboard test does not see them, so
    // a loop that drains waiting keys cannot eat the answers to later prompts.
    bool key_waiting() override { return false; }
    int take_key() override { return wait_key(); }
};

} // namespace

Frontend *make_stdin_frontend() {
    return new StdinFrontend;
}

} // namespace plat
