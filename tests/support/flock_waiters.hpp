#pragma once
// How many threads or processes are blocked waiting for the flock() of a
// file, from the kernel's own table: a test waits on this to know that
// concurrent work has truly met at a lock.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tolv::test {

inline int flock_waiters(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return 0;
    std::ifstream locks("/proc/locks");
    const std::string tail = ":" + std::to_string(st.st_ino) + " ";
    int n = 0;
    for (std::string line; std::getline(locks, line);)
        if (line.find(" -> FLOCK ") != std::string::npos && line.find(tail) != std::string::npos) ++n;
    return n;
}

}  // namespace tolv::test
