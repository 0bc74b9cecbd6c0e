// snprintf for the DOS build (see format.h).
#include "platform/realdos/rt/format.h"

namespace {

// Formats printf-style text into a caller's buffer without ever writing past its size. Out takes
// the text a character at a time and counts all of it, stored or not, so the result is the length
// of the full text. rt_vsnprintf walks the format once: it copies plain characters, reads flags,
// width, precision and size in that order, then fetches the argument that the conversion calls
// for. Numbers are laid out as padding, prefix, zeros and digits, all through the same Out.
struct Out {
    char *buf;
    size_t size;
    size_t len;
    void put(char c) {
        // Comparing len + 1 keeps the last byte free for the terminator, and with size 0 nothing
        // is stored, where size - 1 would wrap round.
        if (len + 1 < size) buf[len] = c;
        len++;
    }
    void pad(char c, int n) {
        while (n-- > 0)
            put(c);
    }
};

size_t bounded_len(const char *s, int max) {
    size_t n = 0;
    // The count is tested before s[n] is read, so a string cut by a precision needs no terminator.
    // A negative max means no limit.
    while ((max < 0 || n < (size_t)max) && s[n])
        n++;
    return n;
}

} // namespace

int rt_vsnprintf(char *buf, size_t size, const char *f, va_list ap) {
    Out o{buf, size, 0};
    while (*f) {
        if (*f != '%') {
            o.put(*f++);
            continue;
        }
        f++;
        bool left = false, zero = false, plus = false, blank = false, alt = false;
        // Flags may come in any order and repeat. A leading 0 is taken here, so "%08d" gives the
        // zero flag and then width 8.
        for (;; f++) {
            if (*f == '-')
                left = true;
            else if (*f == '0')
                zero = true;
            else if (*f == '+')
                plus = true;
            else if (*f == ' ')
                blank = true;
            else if (*f == '#')
                alt = true;
            else
                break;
        }
        int width = 0;
        if (*f == '*') {
            width = va_arg(ap, int);
            if (width < 0) {
                // A negative width from the argument list means left-justified in its absolute
                // value.
                left = true;
                width = -width;
            }
            f++;
        } else {
            while (*f >= '0' && *f <= '9')
                width = width * 10 + (*f++ - '0');
        }
        int prec = -1;
        if (*f == '.') {
            f++;
            prec = 0;
            if (*f == '*') {
                prec = va_arg(ap, int);
                // A negative precision from an argument counts as none given, while a bare "."
                // means 0.
                if (prec < 0) prec = -1;
                f++;
            } else {
                while (*f >= '0' && *f <= '9')
                    prec = prec * 10 + (*f++ - '0');
            }
        }
        int size_mod = 0; // -2 hh, -1 h, 1 l, 2 z
        if (*f == 'h') {
            size_mod = -1;
            if (*++f == 'h') {
                size_mod = -2;
                f++;
            }
        } else if (*f == 'l') {
            size_mod = 1;
            f++;
        } else if (*f == 'z') {
            size_mod = 2;
            f++;
        }
        char conv = *f;
        // The format ended inside a conversion: stop before f steps past the terminator.
        if (!conv) break;
        f++;
        if (conv == '%') {
            o.put('%');
            continue;
        }
        if (conv == 'c') {
            char c = (char)va_arg(ap, int);
            if (!left) o.pad(' ', width - 1);
            o.put(c);
            if (left) o.pad(' ', width - 1);
            continue;
        }
        if (conv == 's') {
            const char *s = va_arg(ap, const char *);
            if (!s) s = "(null)";
            int n = (int)bounded_len(s, prec);
            if (!left) o.pad(' ', width - n);
            for (int i = 0; i < n; i++)
                o.put(s[i]);
            if (left) o.pad(' ', width - n);
            continue;
        }
        unsigned long v;
        bool neg = false;
        unsigned base = 10;
        bool upper = false;
        const char *prefix = "";
        if (conv == 'd' || conv == 'i') {
            long s;
            if (size_mod == 1)
                s = va_arg(ap, long);
            else if (size_mod == 2)
                s = (long)va_arg(ap, size_t);
            else
                s = va_arg(ap, int);
            // Small types arrive promoted to int, so they are cut back here: 200 under %hhd
            // becomes -56.
            if (size_mod == -1) s = (short)s;
            if (size_mod == -2) s = (signed char)s;
            neg = s < 0;
            // Negating in unsigned arithmetic keeps the most negative long from overflowing.
            v = neg ? 0ul - (unsigned long)s : (unsigned long)s;
            if (neg)
                prefix = "-";
            else if (plus)
                prefix = "+";
            else if (blank)
                prefix = " ";
        } else if (conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o' || conv == 'p') {
            if (conv == 'p') {
                v = (unsigned long)(size_t)va_arg(ap, void *);
                alt = true;
            } else if (size_mod == 1)
                v = va_arg(ap, unsigned long);
            else if (size_mod == 2)
                v = va_arg(ap, size_t);
            else
                v = va_arg(ap, unsigned);
            if (size_mod == -1) v = (unsigned short)v;
            if (size_mod == -2) v = (unsigned char)v;
            if (conv == 'x' || conv == 'p') base = 16;
            if (conv == 'X') {
                base = 16;
                upper = true;
            }
            if (conv == 'o') base = 8;
            // Zero gets no prefix under %#x, but a null %p still prints "0x0".
            if (alt && base == 16 && (v != 0 || conv == 'p')) prefix = upper ? "0X" : "0x";
        } else {
            // Unknown conversion: written as it stands.
            o.put('%');
            o.put(conv);
            continue;
        }
        char digits[24];
        int nd = 0;
        const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        // Digits come out lowest first, and zero yields none; ndig below decides whether a "0" is
        // shown.
        while (v) {
            digits[nd++] = set[v % base];
            v /= base;
        }
        // Octal's # mark is a leading zero, had by raising the precision: 8 has the digits "10",
        // so prec becomes 3 and "010" is printed.
        if (alt && base == 8 && (prec <= nd)) prec = nd + 1;
        int ndig = nd;
        // With an explicit precision of 0, the value 0 prints no digits at all.
        if (prec < 0 && nd == 0) ndig = 1; // "0"
        if (prec > ndig) ndig = prec;
        int plen = (int)bounded_len(prefix, -1);
        int body = plen + ndig;
        // A precision turns off zero padding: 42 under "%08.5d" gives three blanks and "00042".
        if (prec >= 0) zero = false;
        if (!left && !zero) o.pad(' ', width - body);
        for (int i = 0; i < plen; i++)
            o.put(prefix[i]);
        // Zeros go after the sign: 42 under "%+08d" gives "+0000042".
        if (!left && zero) o.pad('0', width - body);
        o.pad('0', ndig - nd);
        while (nd > 0)
            o.put(digits[--nd]);
        if (left) o.pad(' ', width - body);
    }
    // "hello" with size 4 stores "hel", ends it at buf[3] and returns 5.
    if (size) buf[o.len < size ? o.len : size - 1] = 0;
    return (int)o.len;
}
