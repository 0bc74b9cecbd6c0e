// One scan of drive C for the DOS backup program, as the installer makes
// it before its AUTOEXEC.BAT question: bench/side_by_side.py times it
// beside `find -iname backup.com` over the same tree.
//   scan_bench MACHINE-FILE      prints "found DIR" or "0"
#include <cstdio>
#include <string>

#include "install/install.h"
#include "platform/dos.h"
#include "platform/host/runtime.h"

// The run-wide globals that main owns in the installer.
int current_drive;
char current_path[80];

int main(int argc, char **argv) {
    plat::Machine m;
    std::string error;
    if (argc != 2 || !plat::parse_machine_file(argv[1], &m, &error)) {
        fprintf(stderr, "usage: scan_bench MACHINE-FILE %s\n", error.c_str());
        return 2;
    }
    plat::machine() = m;
    plat::drives_start();
    dos_setdrive(2);
    char result[80] = "";
    int found = find_backup(result, "\\");
    printf(found ? "found %s\n" : "0\n", result);
    return 0;
}
