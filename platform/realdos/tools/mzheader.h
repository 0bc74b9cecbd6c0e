// The MZ header of a tiny-model .EXE (see mkexe.cpp).
#pragma once

#include <cstddef>

namespace mz {

enum { header_size = 32 };

// Builds the header for an image of image_size bytes; false when the image
// does not fit one segment behind the PSP.
inline bool make_header(size_t image_size, unsigned char h[header_size]) {
    if (image_size == 0 || image_size > 0x10000 - 0x100 - 0x200) return false;
    auto put = [&](int at, unsigned v) {
        h[at] = (unsigned char)(v & 0xff);
        h[at + 1] = (unsigned char)(v >> 8);
    };
    for (int i = 0; i < header_size; i++)
        h[i] = 0;
    size_t file = image_size + header_size;
    h[0] = 'M';
    h[1] = 'Z';
    put(2, (unsigned)(file % 512));         // bytes in the last page
    put(4, (unsigned)((file + 511) / 512)); // pages
    put(6, 0);                              // relocations: none
    put(8, header_size / 16);               // header paragraphs
    // Paragraphs past the image up to the end of the 64 KB segment.
    unsigned extra = (unsigned)((0x10000 - 0x100 - image_size + 15) / 16);
    put(10, extra);  // minimum
    put(12, extra);  // maximum: nothing more, so EXEC finds the rest free
    put(14, 0xfff0); // SS: the PSP's segment
    put(16, 0xfffc); // SP
    put(18, 0);      // checksum
    put(20, 0x100);  // IP
    put(22, 0xfff0); // CS: the PSP's segment
    put(24, 0x1c);   // relocation table offset
    put(26, 0);      // overlay
    return true;
}

} // namespace mz
