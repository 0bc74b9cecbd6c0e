// Brings the PC up before main runs; only the programs link this.
#include "platform/host/runtime.h"

namespace {

struct Start {
    Start() { plat::startup(); }
};

const Start start;

} // namespace
