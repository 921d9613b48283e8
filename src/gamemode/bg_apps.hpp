#pragma once
// Console tools run without a window, and the background applications the
// game mode may close. Only names from the fixed table ever reach taskkill.
#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/host.hpp"

namespace tolv::gamemode {

struct BgAppRow {
    std::string_view exe;  // as Windows spells it
    std::string_view label;
};

extern const std::array<BgAppRow, 11> kBgApps;

struct BgApp {
    std::string name;
    std::string label;
};

// Runs a console tool by bare name without a console window and waits for
// it; its standard output as UTF-8 text (invalid bytes replaced), or absent
// when the tool cannot be started. The exit code is not looked at.
std::optional<std::string> run_hidden(host::Host& host, std::string_view program,
                                      const std::vector<std::string>& args);

// Lower-cased image names from tasklist's CSV listing; lines without a
// double quote add nothing.
std::set<std::string> parse_tasklist_names(std::string_view listing);
// The known applications in `running`, in table order.
std::vector<BgApp> running_bg_apps(const std::set<std::string>& running);
// The known applications running now.
std::vector<BgApp> list_bg_apps(host::Host& host);
// Asks each known name of `kill` to close (taskkill /IM name), in the order
// given; answers the names, as sent, for which taskkill could be started.
std::vector<std::string> close_bg_apps(host::Host& host, const std::vector<std::string>& kill);

nlohmann::ordered_json to_json(const BgApp& app);
nlohmann::ordered_json to_json(const std::vector<BgApp>& apps);

}  // namespace tolv::gamemode
