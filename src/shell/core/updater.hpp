#pragma once
// Self-update: the release manifest, the version rule, and the checked
// download of a release installer.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/download.hpp"
#include "util/result.hpp"

namespace tolv::shell {

struct SemVer {
    unsigned long long major = 0, minor = 0, patch = 0;
    std::string pre;  // pre-release identifiers, without the '-'
};

std::optional<SemVer> parse_semver(std::string_view text);
// <0, 0, >0 by semantic-version precedence (build metadata ignored).
int compare_semver(const SemVer& a, const SemVer& b);

// What this platform's entry of a manifest offers.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
    nlohmann::json raw;  // the whole manifest
};

// Reads a manifest for `platform` ("windows-x86_64", "linux-x86_64").
Result<Release> parse_release_manifest(std::string_view text, std::string_view platform);

// The release when it is strictly newer than `current`; none otherwise.
Result<std::optional<Release>> check_for_update(const std::string& endpoint, std::string_view current,
                                                std::string_view platform);

enum class UpdateEventKind { Started, Progress, Finished };

struct UpdateEvent {
    UpdateEventKind kind;
    std::optional<std::uint64_t> content_length;  // Started
    std::uint64_t chunk_length = 0;               // Progress
};

// Downloads the release's installer into `folder`, reporting events in
// order, and verifies its signature against `pubkey` (the configured base64
// key). The verified installer's path, or the failure text.
Result<std::filesystem::path> download_release(const Release& release, const std::string& pubkey,
                                               const std::filesystem::path& folder,
                                               const std::function<void(const UpdateEvent&)>& on_event);

// Runs a verified installer and waits until it has finished. Fails with
// "invalid updater binary format" for a file this platform cannot run, with
// the system's text when it cannot be started, and with its exit status and
// the last line it wrote when it ends in failure.
Result<void> run_installer(const std::filesystem::path& installer);

}  // namespace tolv::shell
