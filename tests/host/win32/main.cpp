// The Win32 host tests. The same program is also the child process that the
// process tests start, with "--child MODE ...".
#include <gtest/gtest.h>

#include <string_view>

#include "host/win32/support.hpp"

int wmain(int argc, wchar_t** argv) {
    using namespace tolv::host::wintest;
    if (argc >= 2 && std::wstring_view(argv[1]) == L"--child") return child_main(argc - 2, argv + 2);
    testing::InitGoogleTest(&argc, argv);
    if (!wine_version().empty()) std::printf("Running under Wine %s\n", wine_version().c_str());
    install_child();
    int rc = RUN_ALL_TESTS();
    remove_child();
    return rc;
}
