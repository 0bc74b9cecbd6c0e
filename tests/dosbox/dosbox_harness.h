// The same machine, key script and program run twice: through the host
// build (build/bin) and through scripts/dosbox-run.sh with the DOS build
// (build-dos/bin).  Then the exit status, stderr, every dump and the files
// left on the host of both runs, side by side.
#pragma once

#include "support/dos_runs.h"

#include <string>

namespace dosbox {

using dosrun::fnv1a;
using dosrun::Outcome;
using dosrun::run;
using dosrun::tree;
using e2e::Machine;

// Without DOSBox or the DOS build these tests skip, or fail under
// FL_REQUIRE_TOOLS=1 (support/tools.h).
inline std::string missing(bool need_dos_build) {
    std::string why = fltools::missing({"dosbox"});
    if (need_dos_build && why.empty()) why = dosrun::dos_build_missing();
    return why;
}

#define DOSBOX_NEEDED(need_dos_build) FL_SKIP_OR_FAIL(dosbox::missing(need_dos_build))

} // namespace dosbox
