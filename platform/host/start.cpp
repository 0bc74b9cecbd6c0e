// Brings the PC up before main runs; only the programs link this.
#include "platform/runtime.h"

namespace {

struct Start {
    Start() { plat::startup(); }
};

const Start start;

} // namespace
