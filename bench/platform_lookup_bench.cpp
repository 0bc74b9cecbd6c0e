// Cost per file of opening by name and of listing a directory, for
// directories of 10, 1,000 and 10,000 entries.  The figure per file must
// stay flat: a lookup never rescans its directory.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos.h"
#include "platform/host/runtime.h"

namespace {

namespace fs = std::filesystem;

// Sets up a drive C over a fresh directory of n files and makes it current.
struct Tree {
    fs::path root;
    explicit Tree(int n) {
        char tmpl[] = "/tmp/fl-bench-XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root / "c/DIR");
        for (int i = 0; i < n; i++)
            std::ofstream(root / "c/DIR" / name(i)) << "x";
        std::ofstream(root / "m.ini") << "[drive C]\nroot = c\n[dos]\nstart = C:\\DIR\n";
        plat::Machine m;
        std::string error;
        if (!plat::parse_machine_file((root / "m.ini").string(), &m, &error)) abort();
        plat::machine() = m;
        plat::drives_start();
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static std::string name(int i) {
        char buf[16];
        snprintf(buf, sizeof buf, "F%07d.DAT", i);
        return buf;
    }
};

void BM_OpenByName(benchmark::State &state) {
    int n = (int)state.range(0);
    Tree t(n);
    int i = 0;
    for (auto _ : state) {
        // Lower case on purpose: the lookup is case-insensitive.
        char path[32];
        snprintf(path, sizeof path, "C:\\dir\\f%07d.dat", i);
        int h;
        if (dos_open(path, DOS_O_RDONLY, &h) != 0) state.SkipWithError("open failed");
        dos_close(h);
        i = (i + 7919) % n;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FindAll(benchmark::State &state) {
    int n = (int)state.range(0);
    Tree t(n);
    for (auto _ : state) {
        struct dos_find f;
        int count = 0;
        for (int rc = dos_findfirst("C:\\DIR\\*.*", 0, &f); rc == 0; rc = dos_findnext(&f))
            count++;
        if (count != n) state.SkipWithError("wrong count");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_OpenByName)->Arg(10)->Arg(1000)->Arg(10000);
BENCHMARK(BM_FindAll)->Arg(10)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
