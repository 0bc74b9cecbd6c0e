// Brings the PC up before main runs; only the programs link this.
#include "platform/host/runtime.h"

namespace {

// glibc calls the functions of .init_array with the program's arguments,
// which a static object's constructor would not see.
void start(int argc, char **argv, char **) {
    plat::host_options(argc, argv);
    plat::startup();
}

__attribute__((section(".init_array"), used)) void (*start_entry)(int, char **, char **) = start;

} // namespace
