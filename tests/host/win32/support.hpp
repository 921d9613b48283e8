#pragma once
// Helpers of the Win32 host tests, which run on Windows or under Wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/win32/win.hpp"
#include "host/win32/win32_host.hpp"
#include "util/text.hpp"

namespace tolv::host::wintest {

// Wine's version when the tests run under Wine, empty on Windows.
const std::string& wine_version();
inline bool under_wine() { return !wine_version().empty(); }

// Ends a test whose subject Wine does not provide: a named skip, never a
// silent pass. On Windows the same observation is a failure.
#define TOLV_KNOWN_GAP(what)                                                                      \
    do {                                                                                          \
        if (::tolv::host::wintest::under_wine())                                                  \
            GTEST_SKIP() << "known gap of the test machine (Wine "                                \
                         << ::tolv::host::wintest::wine_version() << "): " << (what);             \
        FAIL() << (what);                                                                         \
    } while (0)

// A name no other test or test run uses: "tolv-test-{pid}-{n}".
std::string unique_name();

// The kind of an expected error, for readable assertions.
template <class T>
ErrKind kind_of(const HResult<T>& r) {
    return r ? ErrKind::Other : classify(r.error());
}

// A fresh folder under the user's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return path_ + "\\" + std::string(name); }

private:
    std::string path_;
};

// The test program copies itself into the system folder as this tool, so
// run_tool and start_detached (which look nowhere else) can start it.
inline constexpr const char* kChildTool = "tolv-test-child";
// Empty when the child is in place, else why not (no right to write there).
const std::string& child_missing();
#define TOLV_NEED_CHILD()                                                                             \
    do {                                                                                              \
        if (!::tolv::host::wintest::child_missing().empty())                                          \
            GTEST_SKIP() << "the test child could not be placed in the system folder: "               \
                         << ::tolv::host::wintest::child_missing();                                   \
    } while (0)

// Arguments for the child: "--child", mode, rest.
std::vector<std::string> child_args(std::string mode, std::vector<std::string> rest = {});

// A named event the test waits on and a child sets.
class NamedEvent {
public:
    NamedEvent();
    const std::string& name() const { return name_; }
    // True when set within the time.
    bool wait(DWORD ms = 60000) const;

private:
    std::string name_;
    win::Handle h_;
};

// Entry point of the program when started as the child.
int child_main(int argc, wchar_t** argv);
void install_child();
void remove_child();

}  // namespace tolv::host::wintest
