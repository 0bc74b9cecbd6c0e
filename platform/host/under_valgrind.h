// Whether the program runs under valgrind, which knows some of the host
// calls the layer makes only in part: the layer then takes the older ways.
#pragma once

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace plat {

inline bool under_valgrind() {
#ifdef RUNNING_ON_VALGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

} // namespace plat
