// The disk list reader over real streams of the platform: a table of
// DISKS.DAT contents and the records they give.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "install/install.h"
#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/host/runtime.h"
#include "platform_dos_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Record {
    std::string title, label;
    int count;
    bool operator==(const Record &o) const {
        return title == o.title && label == o.label && count == o.count;
    }
};

std::ostream &operator<<(std::ostream &os, const Record &r) {
    return os << "{\"" << r.title << "\", \"" << r.label << "\", " << r.count << "}";
}

struct Case {
    const char *name;
    std::string data;
    std::vector<Record> want;
};

class DiskList : public DosMachine, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        DosMachine::SetUp();
        std::filesystem::create_directories(root / "a");
        boot("[drive A]\ntype = floppy\ndisk = a\ninserted = 1\n"
             "[drive C]\ntype = hard\nroot = a\n[dos]\nstart = C:\\\n");
    }

    // Reads data as DISKS.DAT; every byte outside what the reader may fill
    // keeps its marker, so a write past a field or past the table shows.
    std::vector<Record> read(const std::string &data) {
        std::ofstream(root / "a" / "DISKS.DAT", std::ios::binary | std::ios::trunc) << data;
        DOS_FILE *f = dos_fopen("A:\\disks.dat", "rb");
        EXPECT_NE(f, nullptr);
        if (f == nullptr) return {};
        struct {
            char title[9][25];
            char label[9][12];
            int16_t count[10];
            char after[16];
        } t;
        memset(&t, 0x5a, sizeof t);
        int n = read_disk_list(f, t.title, t.label, t.count);
        dos_fclose(f);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 9);
        EXPECT_EQ(t.count[9], 0x5a5a) << "tenth count touched";
        for (char c : t.after)
            EXPECT_EQ(c, 0x5a) << "written past the table";
        std::vector<Record> out;
        for (int i = 0; i < n; i++) {
            EXPECT_NE(memchr(t.title[i], 0, 25), nullptr);
            EXPECT_NE(memchr(t.label[i], 0, 12), nullptr);
            out.push_back({t.title[i], t.label[i], t.count[i]});
        }
        return out;
    }
};

TEST_P(DiskList, Records) {
    const Case &c = GetParam();
    EXPECT_EQ(read(c.data), c.want);
}

std::string many(int n) {
    std::string s;
    for (int i = 1; i <= n; i++)
        s += "DISK " + std::to_string(i) + "\nL" + std::to_string(i) + "\n" + std::to_string(i * 10) + "\n";
    return s;
}

std::vector<Record> first(int n) {
    std::vector<Record> v;
    for (int i = 1; i <= n; i++)
        v.push_back({"DISK " + std::to_string(i), "L" + std::to_string(i), i * 10});
    return v;
}

const Case kCases[] = {
    {"usual_crlf",
     "SYSTEM DISK 1\r\nFLDISK1\r\n120\r\nDATA DISK 2\r\nFLDISK2\r\n300\r\n",
     {{"SYSTEM DISK 1", "FLDISK1", 120}, {"DATA DISK 2", "FLDISK2", 300}}},
    {"one_record_no_line_end", "SYSTEM DISK 1\nFL1\n7", {{"SYSTEM DISK 1", "FL1", 7}}},
    {"empty_file", "", {}},
    // Blanks open the first title only; later title lines lose them.
    // Blanks at the end of a title stay.
    {"blanks_in_titles",
     "  DISK 1\nL1\n5\n   DISK 2   \nL2\n6\n",
     {{"  DISK 1", "L1", 5}, {"DISK 2   ", "L2", 6}}},
    {"blank_lines_everywhere",
     "A\n\n\nL\r\n\r\n5\n\n\n\tB\n\v\fM\n  6  \n\n",
     {{"A", "L", 5}, {"B", "M", 6}}},
    {"no_space_between_label_and_count", "T\nLBL-5\nU\nMM+7\n", {{"T", "LBL", -5}, {"U", "MM", 7}}},
    {"count_limits",
     "A\nL\n40000\nB\nM\n-40000\nC\nN\n-32768\nD\nO\n000032767\n",
     {{"A", "L", 32767}, {"B", "M", -32768}, {"C", "N", -32768}, {"D", "O", 32767}}},
    // A record without its count takes no place: the next one goes there.
    {"missing_count", "A\nL\nB\nM\n6\n", {{"B", "M", 6}}},
    {"sign_without_digits", "A\nL\n-\nB\nM\n6\n", {{"B", "M", 6}}},
    {"incomplete_last_record", "A\nL\n5\nB\nM\n", {{"A", "L", 5}}},
    // Characters no field takes end the list.
    {"lower_case_title", "A\nL\n5\nb\nM\n6\n", {{"A", "L", 5}}},
    {"lower_case_label", "A\nl\n5\nB\nM\n6\n", {}},
    {"eof_mark_is_no_end_but_stops", "A\nL\n5\n\x1a\nB\nM\n6\n", {{"A", "L", 5}}},
    {"punctuation", "A\nL\n5\nDISK_2\nM\n6\n", {{"A", "L", 5}}},
    {"nul_byte", std::string("A\nL\n5\n\0B\nM\n6\n", 13), {{"A", "L", 5}}},
    {"leading_line_end", "\r\nA\nL\n5\n", {{"A", "L", 5}}},
    // Over-long fields are cut to their room, the rest of the field passed over.
    {"long_title",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123\nL\n5\nB\nM\n6\n",
     {{"ABCDEFGHIJKLMNOPQRSTUVWX", "L", 5}, {"B", "M", 6}}},
    {"long_label", "A\nABCDEFGHIJKLMNO\n5\n", {{"A", "ABCDEFGHIJK", 5}}},
    {"long_count", "A\nL\n99999999999999999999\nB\nM\n6\n", {{"A", "L", 32767}, {"B", "M", 6}}},
    {"nine_records", many(9), first(9)},
    {"twelve_records_keep_nine", many(12), first(9)},
};

INSTANTIATE_TEST_SUITE_P(Cases, DiskList, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// The progress line of a disk with more files than 16 bits count: the
// running number and the total hold at 32767 instead of wrapping.
class ProgressLine : public DosMachine {};

TEST_F(ProgressLine, HoldsAtTheLargest16BitFigure) {
    boot();
    file("c/SRC.DAT", "data");
    con_window(2, 2, 79, 22);
    maxfiles = 0;
    num_files[0] = 32767;
    file_count = 32765;
    int16_t replace_asked = 1;
    const char *shown[] = {"FILE 32765 OF 32767", "FILE 32766 OF 32767", "FILE 32767 OF 32767",
                           "FILE 32767 OF 32767"};
    for (int i = 0; i < 4; i++) {
        std::string target = "C:\\T" + std::to_string(i) + ".DAT";
        copy("C:\\SRC.DAT", target.c_str(), &replace_asked, 1);
        const plat::Screen &s = plat::screen();
        // Window row 21 is screen row 22; the line starts in window column 2.
        EXPECT_EQ(std::string((const char *)s.ch[21] + 2, 19), shown[i]) << i;
        EXPECT_EQ(read("c/T" + std::to_string(i) + ".DAT"), "data");
    }
    EXPECT_EQ(file_count, 32767);
}

} // namespace
