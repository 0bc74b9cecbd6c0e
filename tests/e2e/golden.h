// Whole screens against golden files, in the manner of ninja's output
// tests: one file a screen (tests/golden/screens/NAME.txt), the dump
// rendered by tests/golden/render.sh, a unified diff when they differ.
//
// A field of a golden's header line given as * matches any value: the
// bells a run rang before a screen, say, where the screen is the point.
//
// To make or refresh goldens, run the tests with FL_UPDATE_GOLDEN=1: each
// compared screen is written to its golden file instead; then review the
// change with `git diff tests/golden` before committing it.
#pragma once

#include "harness.h"

namespace e2e {

inline fs::path source_root() {
    return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

inline std::string command_output(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

// The dump file as the golden form shows it (text only: as docs/screens).
inline bool render_dump(const fs::path &dump, std::string *out, bool text_only = false) {
    int st = 0;
    *out = command_output("sh " + shell_quote((source_root() / "tests/golden/render.sh").string()) +
                              (text_only ? " --text " : " ") + shell_quote(dump.string()) + " 2>&1",
                          &st);
    return st == 0;
}

inline std::string diff_against(const fs::path &file, const std::string &label, const std::string &actual,
                                const fs::path &scratch) {
    write_file(scratch, actual);
    int st = 0;
    return command_output("diff -u --label " + shell_quote(label) + " --label actual " +
                              shell_quote(file.string()) + " " + shell_quote(scratch.string()),
                          &st);
}

// The golden text against the rendered one, * fields of the header aside.
inline bool golden_matches(const std::string &golden, const std::string &actual) {
    size_t gl = golden.find('\n'), al = actual.find('\n');
    if (gl == std::string::npos || al == std::string::npos) return golden == actual;
    if (golden.compare(gl, std::string::npos, actual, al, std::string::npos) != 0) return false;
    std::istringstream g(golden.substr(0, gl)), a(actual.substr(0, al));
    std::string gw, aw;
    for (;;) {
        bool more_g = (bool)(g >> gw), more_a = (bool)(a >> aw);
        if (more_g != more_a) return false;
        if (!more_g) return true;
        if (gw != "*" && gw != aw) return false;
    }
}

// The dump of a run's <SNAP snap> (the final dump when snap is empty)
// against tests/golden/screens/<golden>.txt.
inline ::testing::AssertionResult same_screen(const Result &r, const std::string &snap,
                                              const std::string &golden) {
    fs::path dump = r.dir / (snap.empty() ? std::string("screen.txt") : "screen.txt." + snap);
    std::string what = "screen " + (snap.empty() ? std::string("at the end") : snap) + " vs " + golden;
    if (!fs::exists(dump)) return ::testing::AssertionFailure() << what << ": no screen dump was written";
    std::string actual;
    if (!render_dump(dump, &actual)) return ::testing::AssertionFailure() << what << ": " << actual;
    fs::path file = source_root() / "tests/golden/screens" / (golden + ".txt");
    if (getenv("FL_UPDATE_GOLDEN")) {
        if (!fs::exists(file) || !golden_matches(read_file(file), actual)) write_file(file, actual);
        return ::testing::AssertionSuccess();
    }
    if (!fs::exists(file))
        return ::testing::AssertionFailure()
               << what << ": no golden file " << file.string() << " (FL_UPDATE_GOLDEN=1 writes it)";
    if (golden_matches(read_file(file), actual)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << what << " differs (FL_UPDATE_GOLDEN=1 rewrites the golden):\n"
           << diff_against(file, "golden/" + golden, actual, r.dir / ("actual." + golden + ".txt"));
}

// The text of a run's <SNAP snap> (the final dump when snap is empty)
// against a screen of the docs, docs/screens/<name>.txt.
inline ::testing::AssertionResult same_docs_screen(const Result &r, const std::string &snap,
                                                   const std::string &name) {
    fs::path dump = r.dir / (snap.empty() ? std::string("screen.txt") : "screen.txt." + snap);
    std::string what = "docs/screens/" + name + ".txt";
    if (!fs::exists(dump)) return ::testing::AssertionFailure() << what << ": no screen dump was written";
    std::string actual;
    if (!render_dump(dump, &actual, true)) return ::testing::AssertionFailure() << what << ": " << actual;
    fs::path file = source_root() / "docs/screens" / (name + ".txt");
    if (fs::exists(file) && read_file(file) == actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << what << " is not what the demo shows (docs/render-screens.sh "
           << "rewrites it):\n"
           << diff_against(file, what, actual, r.dir / ("actual." + name + ".txt"));
}

} // namespace e2e
