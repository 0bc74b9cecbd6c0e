/* The installer's own files on a distribution set, which no disk delivers:
 * the copy loop passes them by, and the disk set packer refuses a file it
 * would pass by. */
#include <string.h>

#include "install/install.h"

/* INSTALL.EXE, DISKS.DAT and SCREENA.CFG to SCREENH.CFG (? is a letter A
 * to H), each after how far into it its dot is. */
static const char names[3][13] = {"\7INSTALL.EXE", "\5DISKS.DAT", "\7SCREEN?.CFG"};

/* Any of the names anywhere in the path counts, so MYDISKS.DAT is passed
 * by too.  The path is read once, for every file copied: each name has one
 * dot, so only the path's dots are places where one can be. */
int never_copied(const char *path) {
    const char *dot, *t, *n, *name;

    for (dot = path; (dot = strchr(dot, '.')) != NULL; dot++)
        for (name = names[0]; name < names[3]; name += 13) {
            if (dot - path < *name) continue;
            t = dot - *name;
            n = name + 1;
            /* Stops at the path's end too: no name holds a NUL. */
            while (*n && (*n == '?' ? *t >= 'A' && *t <= 'H' : *t == *n))
                t++, n++;
            if (*n == 0) return 1;
        }
    return 0;
}
