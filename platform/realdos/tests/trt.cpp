// TRT.EXE: the DOS build's own C runtime where it runs, under DOSBox: the
// formatter with 16-bit int and 32-bit long, the string functions, the
// heap of the segment, the command tail.  One line per check on standard
// output; exit status 0 when every check held.
//   TRT.EXE one  two	three
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/dos.h"
#include "platform/realdos/tests/report.h"

namespace {

using dostest::check;
using dostest::failures;
using dostest::say;

// The attribute sits on a separate declaration because GCC rejects it on a function definition. It
// has the compiler check the arguments from the third on against the format in the second.
bool formats(const char *expect, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Passes only when both the returned length and the text match. On a mismatch it prints what came
// out, so that line stands just above the FAIL line from check().
bool formats(const char *expect, const char *format, ...) {
    char buf[80];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n == (int)strlen(expect) && strcmp(buf, expect) == 0) return true;
    char line[160];
    snprintf(line, sizeof line, "  got \"%s\" (%d) for \"%s\"", buf, n, format);
    say(line);
    return false;
}

} // namespace

int main(int argc, char **argv) {
    check(argc == 4 && strcmp(argv[1], "one") == 0 && strcmp(argv[2], "two") == 0 &&
              strcmp(argv[3], "three") == 0 && argv[4] == nullptr,
          "the command tail as argc/argv");
    check(sizeof(int) == 4 && sizeof(long) == 4 && sizeof(void *) == 4, "int, long and pointers are 32 bits");
    // The minimum is written as -2147483647L - 1 because 2147483648 does not fit a 32-bit long.
    check(formats("-2147483648 2147483647", "%ld %ld", -2147483647L - 1, 2147483647L), "%ld at its ends");
    check(formats("4294967295 ffffffff", "%lu %lx", 4294967295ul, 4294967295ul), "%lu and %lx at the top");
    check(formats("07:05 |  ab|x  |", "%02d:%02d |%4s|%-3c|", 7, 5, "ab", 'x'), "widths and flags");
    check(formats("FILE 12 OF 340", "FILE %d OF %d", 12, 340), "the progress line");
    char small[4];
    // The return value is the uncut length, 6, while the four-byte buffer takes three characters
    // and the terminator.
    check(snprintf(small, sizeof small, "%s", "abcdef") == 6 && strcmp(small, "abc") == 0, "a cut text");

    char s[32];
    strcpy(s, "C:\\FL_EST");
    strcat(s, "\\FILES");
    check(strcmp(s, "C:\\FL_EST\\FILES") == 0 && strlen(s) == 15, "strcpy, strcat, strlen");
    // Offsets in C:\FL_EST\FILES: backslashes at 2 and 9, the underscore at 5, EST at 6. strpbrk
    // stops at the colon at 1, the earliest match in the text, though the underscore comes first
    // in the set.
    check(strchr(s, '\\') == s + 2 && strrchr(s, '\\') == s + 9 && strstr(s, "EST") == s + 6 &&
              strpbrk(s, "_:") == s + 1 && strncmp(s, "C:\\FX", 4) == 0 && strncmp(s, "C:\\FX", 5) < 0,
          "searches and comparisons");
    // Source 0..4 and target 1..5 overlap. A plain forward copy would spread the first C over all
    // five bytes.
    memmove(s + 1, s, 5);
    check(memcmp(s, "CC:\\FL", 6) == 0, "memmove over itself");

    // This figure is the baseline for the later checks, so every block taken below must be freed
    // before they compare with it.
    unsigned long left = dos_coreleft();
    char line[60];
    snprintf(line, sizeof line, "heap: %lu bytes free", left);
    say(line);
    check(left >= 8192 && left < 65536, "the heap is inside the segment");
    void *big = dos_malloc((unsigned)left);
    check(big != nullptr && dos_coreleft() == 0 && dos_malloc(2) == nullptr,
          "the largest block, then nothing");
    // The fill also leaves nonzero bytes behind, so a later block from this heap reads as zero
    // only if it was cleared.
    if (big) memset(big, 0x5a, (unsigned)left);
    dos_free(big);
    check(dos_coreleft() == left, "freed in whole");
    void *a = dos_malloc(100), *b = dos_malloc(200), *c = dos_malloc(300);
    check(a && b && c && (char *)b >= (char *)a + 100 && (char *)c >= (char *)b + 200,
          "blocks do not overlap");
    // With a and c still held, the gap left by b stays apart, and 150 bytes fit into its 200.
    dos_free(b);
    void *b2 = dos_malloc(150);
    check(b2 == b, "a freed block is used again");
    dos_free(a);
    dos_free(b2);
    dos_free(c);
    check(dos_coreleft() == left, "neighbours merge when freed");
    check(dos_malloc(65535u) == nullptr, "no block above 65,534 bytes");
    void *z = calloc(10, 20);
    check(z && ((char *)z)[0] == 0 && ((char *)z)[199] == 0, "calloc clears");
    free(z);

    // The count is printed, but the exit status is only 0 or 1.
    snprintf(line, sizeof line, "failures %d", failures);
    say(line);
    return failures ? 1 : 0;
}
