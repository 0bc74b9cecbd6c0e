// The string functions of the C library that the programs and the
// compiler's own block moves use.
#include <stdlib.h>
#include <string.h>

extern "C" {

// Plain byte-at-a-time versions of the C string and memory functions, with C linkage; they keep no
// state and allocate nothing. The larger ones rest on the smaller: strcat on strcpy and strlen,
// strstr on strncmp, strpbrk on strcspn, which like strspn uses strchr, and atoi on atol.
size_t strlen(const char *s) {
    const char *p = s;
    while (*p)
        p++;
    return (size_t)(p - s);
}

char *strcpy(char *d, const char *s) {
    char *r = d;
    while ((*d++ = *s++) != 0) {
    }
    return r;
}

char *strncpy(char *d, const char *s, size_t n) {
    size_t i = 0;
    for (; i < n && s[i]; i++)
        d[i] = s[i];
    // The rest of the n bytes is zeroed; when s has n or more characters, d gets no terminator.
    for (; i < n; i++)
        d[i] = 0;
    return d;
}

char *strcat(char *d, const char *s) {
    strcpy(d + strlen(d), s);
    return d;
}

char *strncat(char *d, const char *s, size_t n) {
    char *e = d + strlen(d);
    // At most n characters are taken, and the terminator comes on top, so d needs room for n + 1
    // more bytes.
    while (n-- && *s)
        *e++ = *s++;
    *e = 0;
    return d;
}

int strcmp(const char *a, const char *b) {
    while (*a && *a == *b) {
        a++;
        b++;
    }
    // Compared as unsigned, so characters from 80h up sort after ASCII even where char is signed.
    return (unsigned char)*a - (unsigned char)*b;
}

int strncmp(const char *a, const char *b, size_t n) {
    for (; n; n--, a++, b++) {
        if (*a != *b) return (unsigned char)*a - (unsigned char)*b;
        if (!*a) return 0;
    }
    return 0;
}

char *strchr(const char *s, int c) {
    for (;; s++) {
        // Tested before the end check, so searching for 0 finds the terminator.
        if (*s == (char)c) return (char *)s;
        if (!*s) return nullptr;
    }
}

char *strrchr(const char *s, int c) {
    const char *hit = nullptr;
    for (;; s++) {
        if (*s == (char)c) hit = s;
        if (!*s) return (char *)hit;
    }
}

char *strstr(const char *h, const char *n) {
    size_t len = strlen(n);
    for (; *h; h++)
        if (strncmp(h, n, len) == 0) return (char *)h;
    // An empty n matches at once in the loop; this case is for when h is empty too.
    return len == 0 ? (char *)h : nullptr;
}

size_t strspn(const char *s, const char *set) {
    size_t i = 0;
    // The s[i] test must come first, since strchr would find the terminator in set and the scan
    // would run on.
    while (s[i] && strchr(set, s[i]))
        i++;
    return i;
}

size_t strcspn(const char *s, const char *set) {
    size_t i = 0;
    while (s[i] && !strchr(set, s[i]))
        i++;
    return i;
}

char *strpbrk(const char *s, const char *set) {
    s += strcspn(s, set);
    return *s ? (char *)s : nullptr;
}

void *memcpy(void *d, const void *s, size_t n) {
    unsigned char *dp = (unsigned char *)d;
    const unsigned char *sp = (const unsigned char *)s;
    while (n--)
        *dp++ = *sp++;
    return d;
}

void *memmove(void *d, const void *s, size_t n) {
    unsigned char *dp = (unsigned char *)d;
    const unsigned char *sp = (const unsigned char *)s;
    // Overlapping blocks: copy upwards when the target lies lower, otherwise from the end down, so
    // no source byte is overwritten before it is read.
    if (dp < sp) {
        while (n--)
            *dp++ = *sp++;
    } else {
        while (n--)
            dp[n] = sp[n];
    }
    return d;
}

void *memset(void *d, int c, size_t n) {
    unsigned char *dp = (unsigned char *)d;
    while (n--)
        *dp++ = (unsigned char)c;
    return d;
}

int memcmp(const void *a, const void *b, size_t n) {
    const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
    for (; n; n--, x++, y++)
        if (*x != *y) return *x - *y;
    return 0;
}

void *memchr(const void *s, int c, size_t n) {
    const unsigned char *p = (const unsigned char *)s;
    for (; n; n--, p++)
        if (*p == (unsigned char)c) return (void *)p;
    return nullptr;
}

long atol(const char *s) {
    // The range from tab to CR covers tab, LF, VT, FF and CR.
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    int neg = *s == '-';
    if (*s == '-' || *s == '+') s++;
    long v = 0;
    // Stops at the first non-digit, so "12ab" gives 12 and text without digits gives 0.
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (*s++ - '0');
    return neg ? -v : v;
}

int atoi(const char *s) {
    return (int)atol(s);
}

int abs(int v) {
    return v < 0 ? -v : v;
}

} // extern "C"
