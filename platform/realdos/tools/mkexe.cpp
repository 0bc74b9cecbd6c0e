// Puts an MZ header in front of a tiny-model image (a flat binary linked to
// run at offset 100h): CS and SS are the PSP's segment (FFF0h relative to
// the load segment), IP = 100h, SP at the top of the segment, and the
// allocation asks for the whole 64 KB segment.
//   mkexe IMAGE.BIN OUT.EXE
#include "platform/realdos/tools/mzheader.h"

#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: mkexe IMAGE.BIN OUT.EXE\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    std::vector<unsigned char> image;
    unsigned char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        image.insert(image.end(), buf, buf + n);
    fclose(in);
    unsigned char head[mz::header_size];
    if (!mz::make_header(image.size(), head)) {
        fprintf(stderr, "%s: %zu bytes do not fit a tiny-model program\n", argv[1], image.size());
        return 1;
    }
    FILE *out = fopen(argv[2], "wb");
    if (!out || fwrite(head, 1, sizeof head, out) != sizeof head ||
        fwrite(image.data(), 1, image.size(), out) != image.size() || fclose(out) != 0) {
        perror(argv[2]);
        return 1;
    }
    return 0;
}
