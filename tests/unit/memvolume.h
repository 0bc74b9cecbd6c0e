// A disk held in memory, for the tests: a Volume with no host directory
// behind it.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/host/disk.h"

namespace plat {

// Makes an empty memory disk that takes capacity bytes of file data.
std::unique_ptr<Volume> make_memory_volume(uint64_t capacity);

} // namespace plat
