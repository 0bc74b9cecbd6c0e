// A machine over a fresh temporary directory, for the DOS service tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/xattr.h>
#include <vector>

#include "platform/dos.h"
#include "platform/host/runtime.h"

// Each test works in its own directory tree under /tmp, so what the DOS calls do can be checked
// against real host files. SetUp makes only root and its c directory; boot must run before
// find_all or attr, because it replaces the process-wide machine and starts the drives. file, read
// and xattr take host paths relative to root and bypass DOS, while find_all and attr take DOS
// paths.
class DosMachine : public ::testing::Test {
  protected:
    std::filesystem::path root;

    void SetUp() override {
        char tmpl[] = "/tmp/fl-dos-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        std::filesystem::create_directories(root / "c");
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failure there instead of throwing out of the
        // teardown.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // Write the machine file, load it and start the drives.
    void boot(const std::string &ini = "[drive C]\ntype = hard\nroot = c\n[dos]\nstart = C:\\\n") {
        // The temporary stream closes at the end of this statement, so the parser below reads a
        // complete file.
        std::ofstream(root / "machine.ini") << ini;
        plat::Machine m;
        std::string error;
        // A failed ASSERT returns from boot only: the global machine stays as it was and the
        // calling test goes on.
        ASSERT_TRUE(plat::parse_machine_file((root / "machine.ini").string(), &m, &error)) << error;
        plat::machine() = m;
        plat::drives_start();
    }
    void file(const std::string &rel, const std::string &data = "x") {
        std::filesystem::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << data;
    }
    std::string read(const std::string &rel) {
        std::ifstream in(root / rel, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string xattr(const std::string &rel) {
        char buf[256];
        // The value has no terminating NUL, so the string is built from the returned length.
        ssize_t n = getxattr((root / rel).c_str(), "user.DOSATTRIB", buf, sizeof buf);
        return n < 0 ? std::string("(none)") : std::string(buf, (size_t)n);
    }
    // Names a search returns, in order, with a '/' after directories.
    std::vector<std::string> find_all(const char *pattern, unsigned mask) {
        std::vector<std::string> out;
        struct dos_find f;
        for (int rc = dos_findfirst(pattern, mask, &f); rc == 0; rc = dos_findnext(&f))
            out.push_back(std::string(f.name) + ((f.attrib & DOS_A_DIREC) ? "/" : ""));
        return out;
    }
    unsigned attr(const char *path) {
        // Starting from 0xffff shows up a call that succeeds without storing an attribute. A
        // failure gives 0x1000 plus the error, so error 2 reads as 0x1002.
        unsigned a = 0xffff;
        int rc = dos_getfileattr(path, &a);
        return rc ? 0x1000 | (unsigned)rc : a;
    }
};
