#pragma once
// A fresh emulated machine with FiveM's data folder, a tasklist that says
// whether FiveM runs, and a loopback HTTP server for archive downloads.
#include "support/loopback_server.hpp"
#include <httplib.h>

#include <map>
#include <string>
#include <thread>

#include "support/temp_root.hpp"
#include "zip/fixtures.hpp"

namespace tolv::test {

inline constexpr const char* kApp = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";

class ModEnv {
public:
    ModEnv() {
        root.mkdir(kApp);
        fivem_running(false);
    }
    host::EmulatedHost& host() { return root.host(); }
    void fivem_running(bool on) {
        root.tool("tasklist", on ? "echo '\"FiveM.exe\",\"4242\",\"Console\",\"1\",\"512,000 K\"'" : "echo 'INFO: No tasks are running which match the specified criteria.'");
    }
    std::string app_path(std::string_view rel) const { return std::string(kApp) + "\\" + std::string(rel); }
    void write(std::string_view rel, std::string_view bytes) { root.write(app_path(rel), bytes); }
    std::string read(std::string_view rel) const { return root.read(app_path(rel)); }
    bool exists(std::string_view rel) const { return root.exists(app_path(rel)); }
    std::string manifest() const { return read(".tolvanique\\mods.json"); }
    // The files of the marker folder whose names start with `prefix`, with their bytes.
    std::map<std::string, std::string> marker_files(std::string_view prefix) const {
        return root.files_starting(app_path(".tolvanique"), prefix);
    }

    TempRoot root;
};

// An in-process HTTP server on 127.0.0.1 with a free port. Bound before the
// constructor returns, so requests queue until the accept loop runs.

}  // namespace tolv::test
