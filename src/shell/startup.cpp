/*
 * Startup helpers: detect the minimized-start switch, and run one job to completion on a new
 * thread with a chosen stack size. In demo builds, also build a script that hands the run-time
 * settings to the page when they differ from the compiled ones.
 */
#include "shell/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>

#include <nlohmann/json.hpp>

namespace tolv::shell {

bool is_minimized_start(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == kMinimizedSwitch) return true;
    return false;
}

namespace {
// Lives on the caller's stack and is shared with the thread. The caller joins before reading ok,
// so it outlives the thread.
struct ThreadJob {
    const std::function<void()>* job;
    const char* name;
    bool ok = false;
};

void* thread_main(void* p) {
    auto* tj = static_cast<ThreadJob*>(p);
    // Linux limits thread names to 15 characters plus the terminator, and the result of this call
    // is ignored.
    pthread_setname_np(pthread_self(), tj->name);
    try {
        (*tj->job)();
        tj->ok = true;
    } catch (...) {
        tj->ok = false;
    }
    return nullptr;
}
}  // namespace

Result<void> run_on_own_thread(std::size_t stack_size, const char* name, const std::function<void()>& job) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A rejected stack size, such as one below the system minimum, skips pthread_create, and
    // failure is reported.
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    ThreadJob tj{&job, name};
    pthread_t th{};
    if (rc == 0) rc = pthread_create(&th, &attr, thread_main, &tj);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return fail("unable to create thread with 8MiB stack: " + errno_text(rc));
    // Blocks until the job ends, so run_on_own_thread is synchronous.
    pthread_join(th, nullptr);
    if (!tj.ok) return fail("the generated application context failed during creation");
    return {};
}

#if TOLV_DEMO_OVERRIDES
namespace {
// The page's settings, named as the page names them.
nlohmann::json page_settings(const Settings& s) {
    return {
        {"SERVICE_BASE_URL", s.service_base_url},
        {"DISCORD_INVITE_URL", s.discord_invite_url},
        {"GAME_SERVER_HOST", s.game_server_host},
        {"GAME_SERVER_PORT", std::to_string(s.game_server_port)},
        {"CONNECT_COMMAND", s.connect_command},
        {"FIVEM_INSTALLER_URL", s.fivem_installer_url},
        {"FIVEM_SITE_URL", s.fivem_site_url},
    };
}
}  // namespace

std::string demo_page_settings_script(const Settings& run, const Settings& compiled) {
    auto page = page_settings(run);
    // Returns empty when nothing differs, so no script is injected. The port is compared as text,
    // for example "30120".
    if (page == page_settings(compiled)) return {};
    return "window.__TOLV_DEMO_SETTINGS__ = Object.freeze(" + page.dump() + ");";
}
#endif

}  // namespace tolv::shell
