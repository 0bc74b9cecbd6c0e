// The host's own options, taken before the PC starts.  The programs are DOS
// programs and see their arguments as DOS passes them; only an argument
// that begins with "--" is the host's, so that no DOS argument is lost.
#include "platform/host/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef FL_DOCS_DIR
// Must be a string literal, because usage() joins it to the text around it at compile time.
#define FL_DOCS_DIR "docs"
#endif
#ifndef FL_VERSION
#define FL_VERSION "unknown"
#endif

namespace plat {

namespace {

// Returns a pointer into path, not a copy: "/usr/bin/setup" gives "setup", and a path without a
// slash comes back whole.
const char *base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void usage(FILE *to, const char *name) {
    // The format takes name three times, so a %s added or dropped needs the argument list changed
    // with it.
    fprintf(to,
            "Usage: %s [DOS arguments]\n"
            "       %s --help | --version\n"
            "\n"
            "Runs the DOS program %s on a PC that the host plays: drives on host\n"
            "directories or disk images, the screen in this terminal.  DOS arguments\n"
            "reach the program as DOS passes them; an argument that begins with --\n"
            "is the host's.\n"
            "\n"
            "  DOS_MACHINE  the machine file: drives, disks, DOS version, PATH.  Unset:\n"
            "               dos-machine.ini in the current directory, else the default\n"
            "               PC, whose drive C: is the current directory (files are\n"
            "               written there)\n"
            "  DOS_KEYS     a key script: the keys come from it, nothing is drawn\n"
            "  DOS_SCREEN   a file that gets the screen dump when the program ends\n"
            "\n"
            "Exit status: the program's own; 124 when a key script runs out; 125 for\n"
            "a bad option, machine file or key script.\n"
            "\n"
            "More: " FL_DOCS_DIR "/running.md, " FL_DOCS_DIR "/machine-file.md,\n"
            "      " FL_DOCS_DIR "/key-script.md\n",
            name, name, name);
}

} // namespace

// Returns only when no argument begins with "--" or there is no program name; otherwise it ends
// the process.
void host_options(int argc, char **argv) {
    if (argc < 1 || !argv || !argv[0]) return;
    const char *name = base_name(argv[0]);
    // Only noted in the loop, so that every argument is checked before anything goes to stdout:
    // "--help --foo" exits 125.
    bool help = false, version = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // DOS forms such as "/?" or "-x" pass untouched, but a bare "--" matches and is refused as
        // unknown.
        if (strncmp(a, "--", 2) != 0) continue;
        if (strcmp(a, "--help") == 0) {
            help = true;
        } else if (strcmp(a, "--version") == 0) {
            version = true;
        } else {
            fprintf(stderr, "%s: unknown option %s\n\n", name, a);
            usage(stderr, name);
            exit(125);
        }
    }
    if (!help && !version) return;
    // The usage text follows the version line too, so "--version" alone and both options together
    // print the same.
    if (version) printf("%s %s (FORGE LEDGER), on the Linux PC\n\n", name, FL_VERSION);
    usage(stdout, name);
    // Buffered output may fail only when flushed, so status 0 waits for the flush to succeed.
    exit(fflush(stdout) == 0 ? 0 : 1);
}

} // namespace plat
