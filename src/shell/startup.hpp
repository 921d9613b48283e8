#pragma once
// Start-up decisions that need no display: the minimised-start switch, the
// configuration thread with its own large stack and, in a demo build, the
// page's moved settings.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"
#include "util/settings.hpp"

namespace tolv::shell {

inline constexpr std::string_view kMinimizedSwitch = "--minimized";
inline constexpr std::size_t kContextThreadStack = 8u << 20;

// True when some element of the argument list (program path included) is
// exactly "--minimized".
bool is_minimized_start(const std::vector<std::string>& args);

// Runs `job` on a new thread with a stack of `stack_size` bytes and waits
// for it. The error is the fixed start-up failure line: the thread could not
// be created, or the job ended abnormally (threw).
Result<void> run_on_own_thread(std::size_t stack_size, const char* name, const std::function<void()>& job);

#if TOLV_DEMO_OVERRIDES
// The page's settings come compiled into it; where the run's settings moved
// (a demo build's service on other ports), this script hands the page the
// moved ones before its own script runs. Empty when nothing the page uses moved.
std::string demo_page_settings_script(const Settings& run, const Settings& compiled);
#endif

}  // namespace tolv::shell
