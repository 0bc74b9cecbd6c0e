// The keyboard as a program reads it through platform/conio.h (DOS
// functions 07h and 0Bh): one byte a read, so an extended key (an arrow,
// a function key) is two reads, 0 and then its scan code.  Plain C++ for
// every target.
//
// A backend names its key source and defines the entry points with it:
//   struct Source {
//       static int read();     // wait for the next key
//       static bool waiting(); // a keyboard test: is a key waiting?
//   };
//   using Kbd = keyport::Keyboard<Source>;
// Key codes are 0..255, or 0x100 | scan code for an extended key.
#ifndef PLATFORM_PORTABLE_KEYBOARD_H
#define PLATFORM_PORTABLE_KEYBOARD_H

namespace keyport {

template <class Source> class Keyboard {
  public:
    // kbd_getch returns the next byte of the keys.
    static int getch() {
        if (scan_ >= 0) {
            int c = scan_;
            scan_ = -1;
            return c;
        }
        int k = Source::read();
        if (k & 0x100) {
            scan_ = k & 0xff;
            return 0;
        }
        return k & 0xff;
    }

    // kbd_hit returns 1 when a byte is waiting.  The scan code owed after an
    // extended key's 0 always is, and then the source is not asked, since
    // asking may have effects of its own.
    static int hit() { return scan_ >= 0 || Source::waiting() ? 1 : 0; }

  private:
    static inline int scan_ = -1; // owed after an extended key's 0
};

} // namespace keyport

#endif
