// Self-update against a loopback server, with key pairs made by the
// minisign tool in the test: a good release installs, every kind of bad or
// unsigned release is refused with its own text, and only a strictly newer
// version is offered.
#include <gtest/gtest.h>
#include "util/base64.hpp"
#include <httplib.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/loopback_server.hpp"
#include "shell/core/minisign.hpp"
#include "shell/core/updater.hpp"
#include "tolv_config.hpp"

namespace fs = std::filesystem;
using namespace tolv::shell;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Binary and truncating, so the file holds exactly `s` afterwards.
void spit(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Output is discarded and the raw std::system status is returned, so 0 means the command
// succeeded.
int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Single quotes make a path with spaces reach the shell as one word.
std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// A minisign key pair in `dir`; the configured form of its public key.
std::string make_key(const fs::path& dir, const std::string& name) {
    // -W makes the secret key without a password, so signing later needs no prompt, and -f
    // overwrites a key pair left from before.
    EXPECT_EQ(sh("minisign -G -W -f -p " + q(dir / (name + ".pub")) + " -s " + q(dir / (name + ".sec"))), 0);
    // The configured form is base64 of the whole .pub file text, comment line included, not just
    // the key line.
    return tolv::base64::encode(slurp(dir / (name + ".pub")));
}

// The manifest form of a signature of `file` (base64 of the .minisig text).
std::string sign(const fs::path& dir, const std::string& key, const fs::path& file, bool legacy,
                 const std::string& trusted = "timestamp:1765000000\tfile:installer") {
    // The signature file name carries both the key name and the form, so signatures by different
    // keys or in different forms never overwrite each other.
    fs::path sig = dir / (file.filename().string() + "." + key + (legacy ? ".Ed" : ".ED") + ".minisig");
    // -l picks the legacy "Ed" form; -t sets the trusted comment, which the global signature also
    // covers, so editing it later must fail verification.
    EXPECT_EQ(sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(dir / (key + ".sec")) + " -m " +
                 q(file) + " -x " + q(sig) + " -t '" + trusted + "'"),
              0);
    // The manifest carries the whole .minisig text in base64, not just the signature line.
    return tolv::base64::encode(slurp(sig));
}

// The installer's only effect is the marker file, which lets a test see that it really ran.
std::string installer_script(const fs::path& marker) {
    return "#!/bin/sh\necho installed > '" + marker.string() + "'\n";
}


class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and a per-process counter keep concurrent test processes and successive tests in
        // separate folders.
        dir_ = fs::temp_directory_path() / ("tolv-upd-" + std::to_string(::getpid()) + "-" + std::to_string(n_++));
        // Clears anything left behind by an earlier run that had the same pid.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "keys");
        pubkey_ = make_key(dir_ / "keys", "release");
        marker_ = dir_ / "installer-ran";
        // The installer sits under keys, not under dl, so the later check that dl stays empty only
        // sees what downloads left there.
        installer_ = dir_ / "keys" / "installer.sh";
        spit(installer_, installer_script(marker_));
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Only the url and the signature vary between cases; the version stays fixed.
    Release release_for(const std::string& url, const std::string& signature) {
        Release r;
        r.version = "0.25.0";
        r.url = url;
        r.signature = signature;
        return r;
    }

    std::vector<std::string> events_;
    // Downloads into dir_/dl and records each event as text, so a test can compare the sequence;
    // Started records the announced content length, or "none" when there is none.
    tolv::Result<fs::path> download(const Release& r, const std::string& key) {
        events_.clear();
        return download_release(r, key, dir_ / "dl", [&](const UpdateEvent& e) {
            switch (e.kind) {
                case UpdateEventKind::Started:
                    events_.push_back("Started " + (e.content_length ? std::to_string(*e.content_length) : "none"));
                    break;
                case UpdateEventKind::Progress: events_.push_back("Progress"); break;
                case UpdateEventKind::Finished: events_.push_back("Finished"); break;
            }
        });
    }

    static inline int n_ = 0;
    fs::path dir_, marker_, installer_;
    std::string pubkey_;
};

}  // namespace

TEST_F(Updater, GoodSignaturesInstall) {
    // Each pass signs the same installer in one form and runs the whole download and install.
    for (bool legacy : {false, true}) {  // "ED" (prehashed) and "Ed"
        SCOPED_TRACE(legacy ? "Ed" : "ED");
        // Removes the previous pass's marker, so the second pass proves its own installer ran.
        fs::remove(marker_);
        tolv::test::LoopbackServer s;
        std::string bytes = slurp(installer_);
        s.serve("/releases/installer.sh", bytes);
        auto got = download(release_for(s.url("/releases/installer.sh"), sign(dir_ / "keys", "release", installer_, legacy)),
                            pubkey_);
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(slurp(*got), bytes);
        // At least Started, one Progress and Finished.
        ASSERT_GE(events_.size(), 3u);
        // The server sets the length from the served body, so the announced length is exactly
        // bytes.size().
        EXPECT_EQ(events_.front(), "Started " + std::to_string(bytes.size()));
        EXPECT_EQ(events_.back(), "Finished");
        // Every event strictly between the first and the last one is Progress.
        for (std::size_t i = 1; i + 1 < events_.size(); ++i) EXPECT_EQ(events_[i], "Progress");

        // The install returns once the installer has done its work.
        auto ran = run_installer(*got);
        ASSERT_TRUE(ran.has_value()) << ran.error();
        // The marker exists as soon as run_installer returns, so the call waited for the script to
        // finish.
        EXPECT_EQ(slurp(marker_), "installed\n");
    }
}

TEST_F(Updater, BadReleasesAreRefusedWithTheirTexts) {
    tolv::test::LoopbackServer s;
    std::string bytes = slurp(installer_);
    std::string good_sig = sign(dir_ / "keys", "release", installer_, false);

    // The same installer with one byte changed after signing.
    std::string flipped = bytes;
    // Flips the low bit of the middle byte; the signature was made over the unchanged bytes.
    flipped[flipped.size() / 2] ^= 0x01;
    s.serve("/flipped", flipped);
    s.serve("/good", bytes);
    // A 404 with a body, so the refusal must come from the status and not from the signature.
    s.serve("/missing", "nope", 404);

    // Signed by another key (another key id).
    make_key(dir_ / "keys", "other");
    std::string other_sig = sign(dir_ / "keys", "other", installer_, false);

    // The trusted comment edited after signing.
    std::string sig_text = *tolv::base64::decode(good_sig);
    auto tc = sig_text.find("\ntrusted comment: ");
    ASSERT_NE(tc, std::string::npos);
    std::string tampered = sig_text;
    // Puts an X in front of the trusted comment text while leaving the global signature that
    // covers it untouched.
    tampered.replace(tc, std::string("\ntrusted comment: ").size(), "\ntrusted comment: X");
    std::string tampered_sig = tolv::base64::encode(tampered);

    // An algorithm id that is neither "Ed" nor "ED".
    auto nl1 = sig_text.find('\n');
    // The line between the first two line feeds is the base64 signature line.
    auto nl2 = sig_text.find('\n', nl1 + 1);
    std::string raw = *tolv::base64::decode(sig_text.substr(nl1 + 1, nl2 - nl1 - 1));
    // The algorithm id leads the decoded signature line; changing its first byte turns "ED" into
    // "XD".
    raw[0] = 'X';
    // Rebuilds the text around the new second line: the first line with its line feed, then
    // everything from the second line feed on.
    std::string weird_sig = tolv::base64::encode(sig_text.substr(0, nl1 + 1) + tolv::base64::encode(raw) + sig_text.substr(nl2));

    // Signed correctly, but not something this platform can start.
    fs::path not_runnable = dir_ / "keys" / "setup.exe";
    spit(not_runnable, "MZ\x90\x00 not an installer here");
    s.serve("/setup.exe", slurp(not_runnable));
    // This signature is valid, so the download succeeds and the refusal can only come from
    // run_installer.
    std::string exe_sig = sign(dir_ / "keys", "release", not_runnable, false);

    struct Case {
        const char* name;
        std::string path, signature, key, text;
    } cases[] = {
        {"flipped byte", "/flipped", good_sig, pubkey_, "The signature verification failed"},
        {"other key", "/good", other_sig, pubkey_, "The signature was created with a different key than the one provided"},
        {"tampered trusted comment", "/good", tampered_sig, pubkey_, "The signature verification failed"},
        {"unknown algorithm", "/good", weird_sig, pubkey_, "Unexpected signature algorithm"},
        {"signature not base64", "/good", "%%%not base64%%%", pubkey_, "The signature could not be decoded: invalid base64"},
        {"signature not minisign", "/good", tolv::base64::encode("hello\nworld\n"), pubkey_, "Invalid encoding in minisign data"},
        {"unsigned", "/good", "", pubkey_, "Invalid encoding in minisign data"},
        {"installer missing", "/missing", good_sig, pubkey_, "Download request failed with status: 404 Not Found"},
    };
    // Each refused case must give exactly its own text; the empty signature gives the same text as
    // a signature that is not minisign data.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = download(release_for(s.url(c.path), c.signature), c.key);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.text);
        // Nothing refused stays on disk to be mistaken for an installer.
        EXPECT_TRUE(!fs::exists(dir_ / "dl") || fs::is_empty(dir_ / "dl"));
    }

    // Runs after the loop, so the dl check above never saw this accepted file.
    auto exe = download(release_for(s.url("/setup.exe"), exe_sig), pubkey_);
    ASSERT_TRUE(exe.has_value()) << exe.error();
    auto started = run_installer(*exe);
    ASSERT_FALSE(started.has_value());
    // The file's own first bytes are enough for run_installer to refuse it before starting
    // anything.
    EXPECT_EQ(started.error(), "invalid updater binary format");
}

TEST_F(Updater, InstallerFailuresCarryTheirOwnText) {
    struct Case {
        const char* name;
        std::string script, text;
        // The system reaps the launcher's children itself, so how the
        // installer ended cannot be learnt.
        bool children_reaped = false;
    } cases[] = {
        {"exit status and the last line it wrote",
         "#!/bin/sh\necho 'Copiando archivos...'\necho '  No queda espacio en el disco  ' >&2\necho >&2\nexit 3\n",
         "the installer failed with exit code 3: No queda espacio en el disco"},
        {"a failure that says nothing", "#!/bin/sh\nexit 1\n", "the installer failed with exit code 1"},
        {"ended by a signal", "#!/bin/sh\nkill -9 $$\n", "the installer was ended by signal 9"},
        {"its interpreter is missing", "#!/nonexistent/interpreter\n",
         "the installer could not be started: No such file or directory (os error 2)"},
        {"its end not known", "#!/bin/sh\nexit 3\n",
         "the installer could not be waited for: No child processes (os error 10)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path script = dir_ / "failing-installer.sh";
        spit(script, c.script);
        // `before` keeps the current SIGCHLD disposition so it can be put back.
        struct sigaction ignore{}, before{};
        ignore.sa_handler = SIG_IGN;
        // With SIGCHLD ignored, POSIX has finished children reaped automatically, so the
        // launcher's wait finds no child; only the flagged case does this.
        if (c.children_reaped) ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
        auto r = run_installer(script);
        // Restores the disposition at once, so later cases and tests wait for their children
        // normally.
        if (c.children_reaped) ::sigaction(SIGCHLD, &before, nullptr);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.text);
    }
}

TEST_F(Updater, InstallerHoldsNothingButItsStandardStreams) {
    // The launcher holds files that are not close-on-exec (a library's, an
    // ofstream elsewhere); the installer lists what it was started with.
    fs::path held_file = dir_ / "held-by-the-launcher";
    spit(held_file, "x");
    // Opened without O_CLOEXEC, so an exec that does not close extra descriptors would pass it on
    // to the installer.
    int held = ::open(held_file.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    fs::path listing = dir_ / "descriptors";
    fs::path script = dir_ / "listing-installer.sh";
    // exec makes ls the installer's process itself, so /proc/self/fd lists exactly what the script
    // was started with, plus ls's own handle; stdout goes to the listing file.
    spit(script, "#!/bin/sh\nexec ls -l /proc/self/fd > '" + listing.string() + "'\n");
    auto r = run_installer(script);
    ::close(held);
    ASSERT_TRUE(r.has_value()) << r.error();
    // "N -> target" per descriptor; ls reads the listing itself through one
    // more, its own.
    std::map<int, std::string> seen;
    std::istringstream lines(slurp(listing));
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        // The descriptor number is the last word before the arrow, e.g. "... 0 -> /dev/null" gives
        // 0.
        auto number = line.rfind(' ', arrow - 1);
        seen[std::stoi(line.substr(number + 1, arrow - number - 1))] = line.substr(arrow + 4);
    }
    ASSERT_TRUE(seen.contains(0) && seen.contains(1) && seen.contains(2)) << slurp(listing);
    // The installer's input is /dev/null, never the launcher's own input.
    EXPECT_EQ(seen[0], "/dev/null");
    // Holds because of the redirect in the script.
    EXPECT_EQ(seen[1], listing.string());
    for (const auto& [fd, target] : seen) {
        if (fd <= 2) continue;
        // Any descriptor above 2 may only be ls's handle on a /proc/<pid>/fd directory; the held
        // file must not show up.
        EXPECT_TRUE(target.starts_with("/proc/") && target.ends_with("/fd")) << fd << " -> " << target;
    }
}

TEST_F(Updater, InstallerRunsToItsEndWithNothingOnItsInput) {
    // It reads its input to the end (nothing there) and writes more than a
    // pipe holds before it finishes; the install waits for all of it.
    fs::path script = dir_ / "slow-installer.sh";
    // cat finishes only when its input ends, 300000 bytes exceed the default Linux pipe capacity
    // of 65536, and the marker is written only after the sleep, so success shows that input was
    // closed, output was drained and the wait lasted until the script exited.
    spit(script, "#!/bin/sh\ncat > '" + (dir_ / "input").string() +
                     "'\nhead -c 300000 /dev/zero | tr '\\0' x\nsleep 0.3\necho done > '" + marker_.string() + "'\n");
    auto r = run_installer(script);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(slurp(marker_), "done\n");
    // The input file exists but is empty, so cat saw an immediate end of input.
    EXPECT_EQ(slurp(dir_ / "input"), "");
}

TEST_F(Updater, ConfiguredKeyForm) {
    // 152 characters of base64 for the 114-byte key file text.
    EXPECT_EQ(pubkey_.size(), 152u);
    auto k = parse_minisign_public_key(pubkey_);
    ASSERT_TRUE(k.has_value()) << k.error();
    EXPECT_FALSE(parse_minisign_public_key("not base64!").has_value());
    // Valid base64 whose text is not a usable key file must also be refused.
    EXPECT_FALSE(parse_minisign_public_key(tolv::base64::encode("untrusted comment: x\nAAAA\n")).has_value());
}

TEST(UpdaterKey, CompiledKeyIsTheTwoLineKeyFile) {
    // 152 characters of base64 for 114 bytes: a comment line that ends in the
    // key id and the key line, 56 characters each, each ending in a line feed.
    std::string b64 = tolv::config::kUpdaterPubkey;
    EXPECT_EQ(b64.size(), 152u);
    auto text = tolv::base64::decode(b64);
    ASSERT_TRUE(text.has_value());
    // 114 = 56 + 1 + 56 + 1: two 56-character lines, each with its line feed.
    ASSERT_EQ(text->size(), 114u);
    EXPECT_EQ((*text)[56], '\n');
    EXPECT_EQ(text->back(), '\n');
    // The key line starts right after the first line feed, at index 57, and its 56 characters
    // leave out the final line feed.
    std::string comment = text->substr(0, 56), key_line = text->substr(57, 56);
    EXPECT_TRUE(comment.starts_with("untrusted comment: ")) << comment;
    auto k = parse_minisign_public_key(b64);
    ASSERT_TRUE(k.has_value()) << k.error();
    // The id is stored little-endian; the comment writes it as a number.
    std::string id;
    // Walks the stored bytes from last to first, two uppercase hex digits per byte, turning the
    // little-endian id into the number the comment shows.
    for (auto it = k->key_id.rbegin(); it != k->key_id.rend(); ++it) {
        static const char* hex = "0123456789ABCDEF";
        id += hex[*it >> 4];
        id += hex[*it & 15];
    }
    EXPECT_TRUE(comment.ends_with(id)) << comment << " / " << id;
    auto raw = tolv::base64::decode(key_line);
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(raw->size(), 42u);
}

TEST(UpdaterCheck, OffersOnlyStrictlyNewerVersions) {
    tolv::test::LoopbackServer s;
    auto manifest = [](const std::string& version) {
        // Both platforms are listed, so the url check below also shows that the linux-x86_64 entry
        // was picked.
        return nlohmann::json{{"version", version},
                              {"notes", "Arreglos"},
                              {"pub_date", "2026-12-01T10:00:00Z"},
                              {"platforms",
                               {{"linux-x86_64", {{"url", "https://example.invalid/l"}, {"signature", "c2ln"}}},
                                {"windows-x86_64", {{"url", "https://example.invalid/w"}, {"signature", "c2ln"}}}}}}
            .dump();
    };
    struct Case {
        std::string version;
        bool offered;
    } cases[] = {{"0.24.3", false}, {"0.24.2", false}, {"0.9.9", false},         {"0.24.3-rc.1", false},
                 {"0.24.4", true},  {"0.25.0", true},  {"1.0.0", true},          {"0.24.4-beta.1", true},
                 {"v0.25.0", true}, {"0.24.10", true}};
    // Each case gets a manifest at its own path.
    int i = 0;
    for (const auto& c : cases) {
        std::string path = "/latest-" + std::to_string(i++) + ".json";
        s.serve(path, manifest(c.version));
        // The running version is always 0.24.3; the outer result says whether the check worked,
        // the inner optional whether a release is offered.
        auto r = check_for_update(s.url(path), "0.24.3", "linux-x86_64");
        ASSERT_TRUE(r.has_value()) << c.version << ": " << r.error();
        // 0.24.10 is offered because parts compare as numbers (10 > 3), 0.24.3-rc.1 is refused
        // because a pre-release ranks below its release, and a leading "v" is accepted.
        EXPECT_EQ(r->has_value(), c.offered) << c.version;
        if (*r) {
            EXPECT_EQ((*r)->url, "https://example.invalid/l");
            EXPECT_EQ((*r)->notes, "Arreglos");
        }
    }
    s.serve("/down.json", "{}", 500);
    // A server error fails the whole check instead of reading as no update.
    EXPECT_FALSE(check_for_update(s.url("/down.json"), "0.24.3", "linux-x86_64").has_value());
}

TEST(UpdaterCheck, ManifestForms) {
    struct Case {
        std::string json;
        std::string error;  // empty: readable
        std::string url;
    } cases[] = {
        {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})", "", "u"},
        {R"({"version":"1.0.0","url":"top","signature":"s"})", "", "top"},
        {R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
         "the platform `linux-x86_64` was not found on the response `platforms` object", ""},
        {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response", ""},
        {R"({"version":"1.0.0","url":"u"})", "the `signature` field was not set on the updater response", ""},
        {R"({"version":"1.0.0","url":"u","signature":"s","pub_date":"yesterday"})", "invalid value for `pub_date`: …", ""},
        {R"({"version":"1.0.0","url":"u","signature":"s","pub_date":"2026-02-03T04:05:06.789+01:00"})", "", "u"},
        {R"({"url":"u","signature":"s"})", "the `version` field was not set on the updater response", ""},
        {R"(not json)", "the release manifest is not valid JSON", ""},
    };
    // A case with an empty error must parse; any other case must fail with that text.
    for (const auto& c : cases) {
        auto r = parse_release_manifest(c.json, "linux-x86_64");
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << c.json << ": " << r.error();
            EXPECT_EQ(r->url, c.url);
        } else {
            ASSERT_FALSE(r.has_value()) << c.json;
            // "…" is three bytes in UTF-8, so dropping the last three bytes leaves the fixed
            // prefix of a message whose end varies.
            if (c.error.ends_with("…"))
                EXPECT_TRUE(r.error().starts_with(c.error.substr(0, c.error.size() - 3))) << r.error();
            else
                EXPECT_EQ(r.error(), c.error);
        }
    }
}

TEST(UpdaterCheck, SemverPrecedence) {
    // SemVer order: numeric identifiers compare as numbers (beta.2 < beta.11), numeric ranks below
    // alphanumeric (alpha.1 < alpha.beta), a shorter identifier list ranks lower (alpha <
    // alpha.1), and a pre-release ranks below its release.
    const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.2.0", "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        auto a = parse_semver(ordered[i]), b = parse_semver(ordered[i + 1]);
        ASSERT_TRUE(a && b);
        EXPECT_LT(compare_semver(*a, *b), 0) << ordered[i] << " < " << ordered[i + 1];
        // Checks both directions, so the comparison is antisymmetric and not just "a differs from
        // b".
        EXPECT_GT(compare_semver(*b, *a), 0);
    }
    // Build metadata after "+" takes no part in precedence.
    EXPECT_EQ(compare_semver(*parse_semver("1.0.0+build.5"), *parse_semver("1.0.0")), 0);
    // Refused: too few or too many parts, a leading zero, non-numeric parts, an empty pre-release
    // and the empty string.
    for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "a.b.c", "1.0.0-", ""}) EXPECT_FALSE(parse_semver(bad)) << bad;
}
