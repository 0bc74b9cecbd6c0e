/* The installer's own files on a distribution set, which no disk delivers:
 * the copy loop passes them by, and the disk set packer refuses a file it
 * would pass by. */
#include <string.h>

#include "install/install.h"

static const char skip_names[10][13] = {"INSTALL.EXE", "DISKS.DAT",   "SCREENA.CFG", "SCREENB.CFG",
                                        "SCREENC.CFG", "SCREEND.CFG", "SCREENE.CFG", "SCREENF.CFG",
                                        "SCREENG.CFG", "SCREENH.CFG"};

/* Any of the names anywhere in the path counts, so MYDISKS.DAT is passed
 * by too. */
int never_copied(const char *path) {
    int i;

    for (i = 0; i < 10; i++)
        if (strstr(path, skip_names[i]) != NULL) return 1;
    return 0;
}
