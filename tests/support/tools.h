// Tools from outside the project that some tests need: tmux, mtools,
// dosfstools, DOSBox, QEMU.  A test whose tool is missing skips with one
// line that names it.  FL_REQUIRE_TOOLS=1 (CI sets it) turns that skip into
// a failure, so a run that could not test something never reads as green.
// FL_DOSBOX_REQUIRED=1 is the older name of the same switch.
// tools.sh beside this file is the same for the scripts.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include <unistd.h>

namespace fltools {

inline bool set(const char *var) {
    const char *v = getenv(var);
    return v && *v && std::string(v) != "0";
}

// Whether a missing tool fails the test instead of skipping it.
inline bool required() { return set("FL_REQUIRE_TOOLS") || set("FL_DOSBOX_REQUIRED"); }

// The Debian package a command comes in, for the message.
inline std::string package(const std::string &cmd) {
    if (cmd == "mkfs.fat" || cmd == "fsck.fat") return "dosfstools";
    if (cmd.size() > 1 && cmd[0] == 'm') return "mtools";
    if (cmd.rfind("qemu-system-", 0) == 0) return "qemu-system-x86";
    return cmd;
}

// Whether cmd is an executable file in a directory of PATH.
inline bool on_path(const std::string &cmd) {
    const char *p = getenv("PATH");
    std::string path = p ? p : "";
    for (size_t at = 0;;) {
        size_t end = path.find(':', at);
        std::string dir = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (access(((dir.empty() ? "." : dir) + "/" + cmd).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) return false;
        at = end + 1;
    }
}

// Returns "" when every command is there, else the line that says what is
// missing.
inline std::string missing(std::initializer_list<const char *> cmds) {
    for (const char *c : cmds)
        if (!on_path(c))
            return std::string("needs ") + c + " (" + package(c) + "), not on PATH; scripts/setup-deps.sh installs it";
    return "";
}

} // namespace fltools

// Skip the test (or fail it under FL_REQUIRE_TOOLS=1) when why is not empty.
// For a test body or a fixture's SetUp: it returns from there.
#define FL_SKIP_OR_FAIL(why)                                                                       \
    do {                                                                                           \
        const std::string why_ = (why);                                                            \
        if (!why_.empty()) {                                                                       \
            if (fltools::required()) FAIL() << why_ << " (FL_REQUIRE_TOOLS=1)";                    \
            GTEST_SKIP() << why_;                                                                  \
        }                                                                                          \
    } while (0)

// FL_NEED_TOOLS("mkfs.fat", "mcopy") names the commands the test runs.
#define FL_NEED_TOOLS(...) FL_SKIP_OR_FAIL(fltools::missing({__VA_ARGS__}))
