/*
 * Checks for, downloads and runs release installers. check_for_update fetches the manifest,
 * parse_release_manifest takes this platform's url and signature, and compare_semver decides
 * whether that release is newer. download_release parses the key and the signature, writes the
 * installer to disk while reporting events, and verifies it with minisign; it deletes the file
 * when reading or verification fails. run_installer checks the file's magic bytes, runs it with
 * its output captured in an in-memory file, and turns its exit status into a result.
 */
#include "shell/core/updater.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "shell/core/minisign.hpp"

extern char** environ;

namespace tolv::shell {

namespace fs = std::filesystem;

namespace {

// Only plain decimal digits are accepted, and "0" is allowed but "01" is not; a sign, trailing
// text or a value too large for unsigned long long is rejected.
std::optional<unsigned long long> number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty fields are kept: "1..2" gives "1", "" and "2", and an empty string gives one empty field,
// which number then rejects.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto pos = s.find(sep, start);
        out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos) break;
        start = pos + 1;
    }
    return out;
}

// RFC 3339 date-time: 2026-01-31T12:00:00Z, fractions and offsets allowed.
bool is_rfc3339(std::string_view s) {
    // Compiled once on first use, and regex_match requires the whole string to match.
    static const std::regex re(
        R"(^\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])[Tt ]([01]\d|2[0-3]):[0-5]\d:([0-5]\d|60)(\.\d+)?([Zz]|[+-]([01]\d|2[0-3]):[0-5]\d)$)");
    return std::regex_match(s.begin(), s.end(), re);
}

// The last line with something on it, without its surrounding blanks.
std::string last_line(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    // Example: for "a\nbuild ok  \n\n", end lands on 'k' and start just after the first newline,
    // giving "build ok". Text made only of blanks gives an empty string.
    auto end = text.find_last_not_of(blanks);
    if (end == std::string_view::npos) return {};
    auto start = text.rfind('\n', end);
    start = start == std::string_view::npos ? 0 : start + 1;
    auto line = text.substr(start, end + 1 - start);
    return std::string(line.substr(std::min(line.find_first_not_of(blanks), line.size())));
}

std::string file_name_from_url(const std::string& url) {
    auto end = url.find_first_of("?#");
    std::string path = url.substr(0, end);
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only a plain file name survives; anything else gets a fixed name.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("\\%") != std::string::npos)
        return "installer";
    return name;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    // Build metadata is dropped before the '-' is looked for, so "1.2.3-rc.1+abc" keeps the
    // pre-release "rc.1". Hyphens after the first one stay inside the pre-release.
    auto plus = text.find('+');
    if (plus != std::string_view::npos) text = text.substr(0, plus);
    SemVer v;
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (v.pre.empty()) return std::nullopt;
        text = text.substr(0, dash);
    }
    auto parts = split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A pre-release ranks below its release.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    // Identifiers are compared left to right. When all shared identifiers are equal, the longer
    // list ranks higher, so 1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta.
    auto x = split(a.pre, '.'), y = split(b.pre, '.');
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
        // "01" fails number, so it is compared as text.
        auto nx = number(x[i]), ny = number(y[i]);
        if (nx && ny) {
            if (*nx != *ny) return *nx < *ny ? -1 : 1;
        } else if (nx || ny) {
            return nx ? -1 : 1;  // numeric identifiers rank lower
        } else if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

Result<Release> parse_release_manifest(std::string_view text, std::string_view platform) {
    // Parsed without exceptions: invalid JSON comes back as a discarded value, which is checked
    // for.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return fail("the release manifest is not valid JSON");
    if (!doc.is_object()) return fail("the release manifest is not a JSON object");
    Release r;
    r.raw = doc;
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_string()) return fail("the `version` field was not set on the updater response");
    std::string v = version->get<std::string>();
    // A leading 'v' is tolerated: "v1.4.0" is stored as "1.4.0", while the error text quotes the
    // value as it was sent.
    if (v.starts_with('v')) v.erase(0, 1);
    if (!parse_semver(v)) return fail("invalid value for `version`: " + version->get<std::string>());
    r.version = v;
    if (auto n = doc.find("notes"); n != doc.end() && n->is_string()) r.notes = n->get<std::string>();
    // A null pub_date counts as absent, and any other value must be an RFC 3339 string.
    if (auto d = doc.find("pub_date"); d != doc.end() && !d->is_null()) {
        if (!d->is_string() || !is_rfc3339(d->get<std::string>()))
            return fail("invalid value for `pub_date`: " + d->dump() + " is not an RFC 3339 date-time");
        r.pub_date = d->get<std::string>();
    }
    auto field = [](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
        auto it = obj.find(key);
        if (it == obj.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    // With a platforms object, url and signature come only from this platform's entry, and a
    // missing entry fails. Without one, or when it is null, they come from the top level.
    if (auto p = doc.find("platforms"); p != doc.end() && !p->is_null()) {
        if (!p->is_object()) return fail("invalid value for `platforms`: expected an object");
        auto entry = p->find(std::string(platform));
        if (entry == p->end() || !entry->is_object())
            return fail("the platform `" + std::string(platform) + "` was not found on the response `platforms` object");
        auto url = field(*entry, "url");
        auto sig = field(*entry, "signature");
        if (!url) return fail("the `url` field was not set on the updater response");
        if (!sig) return fail("the `signature` field was not set on the updater response");
        r.url = *url;
        r.signature = *sig;
    } else {
        auto url = field(doc, "url");
        auto sig = field(doc, "signature");
        if (!url) return fail("the `url` field was not set on the updater response");
        if (!sig) return fail("the `signature` field was not set on the updater response");
        r.url = *url;
        r.signature = *sig;
    }
    return r;
}

Result<std::optional<Release>> check_for_update(const std::string& endpoint, std::string_view current,
                                                std::string_view platform) {
    auto body = fetch_text(endpoint, {{"Accept", "application/json"}});
    if (!body) return fail(body.error());
    auto release = parse_release_manifest(*body, platform);
    if (!release) return fail(release.error());
    auto mine = parse_semver(current);
    auto theirs = parse_semver(release->version);
    if (!mine || !theirs) return fail("invalid version");
    // An equal or older release gives an empty optional, not a failure; a pre-release of the
    // running version counts as older.
    if (compare_semver(*theirs, *mine) <= 0) return std::optional<Release>{};
    return std::optional<Release>(std::move(*release));
}

Result<fs::path> download_release(const Release& release, const std::string& pubkey, const fs::path& folder,
                                  const std::function<void(const UpdateEvent&)>& on_event) {
    // The key and the signature are checked before anything is fetched, so
    // an unsigned release costs no download.
    auto key = parse_minisign_public_key(pubkey);
    if (!key) return fail(key.error());
    auto sig = parse_minisign_signature(release.signature);
    if (!sig) return fail(sig.error());

    std::error_code ec;
    // Succeeds when the folder already exists as well.
    fs::create_directories(folder, ec);
    if (ec) return fail(errno_text(ec.value()));
    fs::path dest = folder / file_name_from_url(release.url);
    DownloadHooks hooks;
    hooks.on_start = [&](const DownloadStart& s) {
        UpdateEvent e{UpdateEventKind::Started, std::nullopt, 0};
        // Started carries a total length only when the download reported one.
        if (s.has_length) e.content_length = s.total;
        on_event(e);
    };
    hooks.on_chunk = [&](const DownloadProgress& p) {
        UpdateEvent e{UpdateEventKind::Progress, std::nullopt, 0};
        e.chunk_length = p.chunk;
        on_event(e);
    };
    auto got = download_to_file(release.url, dest, {{"Accept", "application/octet-stream"}}, hooks);
    if (!got) return fail(got.error());
    // Sent once the file is on disk but before it is verified, so a listener may see Finished and
    // then a failure.
    on_event(UpdateEvent{UpdateEventKind::Finished, std::nullopt, 0});

    // The whole installer is read into memory because minisign_verify takes it as one string.
    std::ifstream in(dest, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    // Catches a file that could not be opened. In that case, or when verification fails, the
    // download is deleted so that no unverified installer stays in the folder.
    if (!in && !in.eof()) {
        fs::remove(dest, ec);
        return fail("cannot read the downloaded installer");
    }
    if (auto ok = minisign_verify(*key, *sig, data.str()); !ok) {
        fs::remove(dest, ec);
        return fail(ok.error());
    }
    return dest;
}

Result<void> run_installer(const fs::path& installer) {
    char magic[4] = {0, 0, 0, 0};
    std::streamsize got = 0;
    {
        // Closed before the installer starts: it is not the installer's to hold.
        std::ifstream in(installer, std::ios::binary);
        in.read(magic, 4);
        got = in.gcount();
    }
    // An ELF executable needs all four magic bytes, and a script needs the "#!" opening; shorter
    // files fail both checks.
    bool elf = got == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
    bool script = got >= 2 && magic[0] == '#' && magic[1] == '!';
    if (!elf && !script) return fail("invalid updater binary format");
    // Owner-only read, write and execute, so that the file can be spawned.
    if (::chmod(installer.c_str(), 0700) != 0) return fail(errno_text(errno));
    // What it writes goes to a file of its own (in memory), read once it has
    // ended: a pipe could fill up, or be held open by something it leaves
    // running.
    int said = ::memfd_create("installer-output", MFD_CLOEXEC);
    if (said < 0) return fail(errno_text(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdin comes from /dev/null, so the installer can never wait for input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, said, 1);
    posix_spawn_file_actions_adddup2(&actions, said, 2);
    // Nothing else of the launcher's: the files, sockets and the bus
    // connection that libraries opened without close-on-exec stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string p = installer.string();
    char* argv[] = {p.data(), nullptr};
    pid_t pid = 0;
    // Runs the path directly, with the path itself as argv[0] and the launcher's environment.
    // posix_spawn returns its error number instead of setting errno.
    int rc = ::posix_spawn(&pid, p.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ::close(said);
        return fail("the installer could not be started: " + errno_text(rc));
    }
    int status = 0;
    int waited = 0;
    // Waiting is retried when a signal interrupts it.
    while ((waited = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited < 0) {
        // How the installer ended is unknown: never taken for a success.
        int err = errno;
        ::close(said);
        return fail("the installer could not be waited for: " + errno_text(err));
    }
    std::string output;
    // The child's writes moved the shared file offset to the end, so reading starts again from 0;
    // if the seek fails, the output stays empty.
    if (::lseek(said, 0, SEEK_SET) == 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(said, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            output.append(buf, static_cast<std::size_t>(n));
            // Bounds memory use: once more than 64 KiB has been read, only the last 16 KiB are
            // kept, which is still enough for last_line.
            if (output.size() > 64 * 1024) output.erase(0, output.size() - 16 * 1024);
        }
    }
    ::close(said);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    // Example: exit code 3 with "disk full" as the last line of output gives "the installer failed
    // with exit code 3: disk full".
    std::string text = WIFEXITED(status) ? "the installer failed with exit code " + std::to_string(WEXITSTATUS(status))
                                         : "the installer was ended by signal " + std::to_string(WTERMSIG(status));
    if (auto last = last_line(output); !last.empty()) text += ": " + last;
    return fail(text);
}

}  // namespace tolv::shell
