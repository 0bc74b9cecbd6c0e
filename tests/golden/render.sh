#!/bin/sh
# A screen dump (51 lines: header, 25 rows of text, 25 rows of attributes
# as hex pairs) as text that a reader can review and a test can compare.
#   tests/golden/render.sh DUMP          the golden form: the header, the
#       25 text rows with trailing blanks cut, a legend "attributes a=1f ..."
#       and the 25 attribute rows with one letter a cell, in the legend's
#       letters (given in order of first appearance)
#   tests/golden/render.sh --text DUMP   the text rows only, trailing
#       blanks and trailing empty rows dropped (docs/screens)
set -eu
mode=golden
if [ "${1:-}" = --text ]; then
    mode=text
    shift
fi
[ $# -eq 1 ] || { echo "usage: $0 [--text] DUMP" >&2; exit 2; }
awk -v mode="$mode" '
NR == 1 { header = $0; next }
NR <= 26 { row = $0; sub(/ +$/, "", row); text[NR - 1] = row; next }
NR <= 51 { attr[NR - 26] = $0; next }
END {
    if (NR != 51) { print "not a screen dump (" NR " lines)" > "/dev/stderr"; exit 1 }
    if (mode == "text") {
        last = 25
        while (last > 0 && text[last] == "") last--
        for (r = 1; r <= last; r++) print text[r]
        exit
    }
    print header
    for (r = 1; r <= 25; r++) print text[r]
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    n = 0
    legend = "attributes"
    for (r = 1; r <= 25; r++) {
        line = ""
        for (c = 0; c < 80; c++) {
            a = substr(attr[r], 2 * c + 1, 2)
            if (!(a in code)) {
                if (++n > length(letters)) { print "more attributes than letters" > "/dev/stderr"; exit 1 }
                code[a] = substr(letters, n, 1)
                legend = legend " " code[a] "=" a
            }
            line = line code[a]
        }
        cells[r] = line
    }
    print legend
    for (r = 1; r <= 25; r++) print cells[r]
}' "$1"
