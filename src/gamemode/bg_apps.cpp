/*
 * Finds which known background applications are running by parsing a tasklist CSV listing into
 * lower-cased image names and matching them against the fixed kBgApps table. It then asks the
 * chosen ones to close through taskkill and turns the results into JSON. Both tasklist and
 * taskkill go through run_hidden, which drops the exit code.
 */
#include "gamemode/bg_apps.hpp"

#include "util/text.hpp"

namespace tolv::gamemode {

const std::array<BgAppRow, 11> kBgApps = {{
    {"chrome.exe", "Google Chrome"},
    {"msedge.exe", "Microsoft Edge"},
    {"firefox.exe", "Mozilla Firefox"},
    {"opera.exe", "Opera"},
    {"brave.exe", "Brave"},
    {"OneDrive.exe", "OneDrive"},
    {"Dropbox.exe", "Dropbox"},
    {"Spotify.exe", "Spotify"},
    {"GoogleDriveFS.exe", "Google Drive"},
    {"Skype.exe", "Skype"},
    {"Telegram.exe", "Telegram"},
}};

std::optional<std::string> run_hidden(host::Host& host, std::string_view program,
                                      const std::vector<std::string>& args) {
    auto out = host.run_tool(program, args);
    if (!out) return std::nullopt;
    return text::repair_utf8(out->out);
}

std::set<std::string> parse_tasklist_names(std::string_view listing) {
    std::set<std::string> names;
    std::string_view rest = listing;
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        // The last line may lack a newline; the loop then ends with it.
        rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The image name is the first quoted field: from "chrome.exe","1234",... the text up to
        // the next quote gives chrome.exe; with no closing quote, the rest of the line is taken.
        auto q = line.find('"');
        if (q == std::string_view::npos) continue;
        std::string_view name = line.substr(q + 1);
        names.insert(text::lower(name.substr(0, name.find('"'))));
    }
    return names;
}

std::vector<BgApp> running_bg_apps(const std::set<std::string>& running) {
    std::vector<BgApp> out;
    for (const auto& row : kBgApps)
        if (running.contains(text::lower(row.exe))) out.push_back({std::string(row.exe), std::string(row.label)});
    return out;
}

std::vector<BgApp> list_bg_apps(host::Host& host) {
    auto listing = run_hidden(host, "tasklist", {"/FO", "CSV", "/NH"});
    // A tasklist that cannot be started gives an empty listing, and so no applications.
    return running_bg_apps(parse_tasklist_names(listing.value_or("")));
}

std::vector<std::string> close_bg_apps(host::Host& host, const std::vector<std::string>& kill) {
    std::vector<std::string> closed;
    for (const auto& name : kill) {
        bool known = false;
        // The case-insensitive check against the table keeps any other name away from taskkill.
        for (const auto& row : kBgApps) known = known || text::iequals_ascii(name, row.exe);
        if (!known) continue;
        // No /F: the application gets the chance to close itself cleanly.
        if (run_hidden(host, "taskkill", {"/IM", name})) closed.push_back(name);
    }
    return closed;
}

nlohmann::ordered_json to_json(const BgApp& app) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["name"] = app.name;
    j["label"] = app.label;
    return j;
}

nlohmann::ordered_json to_json(const std::vector<BgApp>& apps) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& app : apps) a.push_back(to_json(app));
    return a;
}

}  // namespace tolv::gamemode
