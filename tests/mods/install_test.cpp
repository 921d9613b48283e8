#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "commands/forwarding_host.hpp"
#include "mod_env.hpp"
#include "mods/install.hpp"
#include "mods/journal.hpp"
#include "mods/local.hpp"
#include "mods/records.hpp"
#include "support/flock_waiters.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

using namespace tolv;
using namespace tolv::test;
using namespace tolv::test::zipfix;

namespace {

const std::string kOk = "Instalado — ";

mods::InstallReq req(std::string id, std::string url = "", std::string sha = "", std::string dest = "mods") {
    std::string name = "Nombre " + id;
    return {std::move(id), std::move(name), "1.2", std::move(url), std::move(sha), std::move(dest)};
}

Result<std::string> install_bytes(ModEnv& env, const mods::InstallReq& r, const std::string& zip) {
    return mods::install_downloaded_mod(env.host(), r, zip);
}

// The whole command road: the scratch folder made ready, the archive
// streamed into it from the loopback server, then the install.
Result<std::string> install_from(ModEnv& env, const mods::InstallReq& r, const mods::DownloadLimits& limits = {}) {
    auto body = mods::download_archive(env.host(), r.url, mods::prepare_archive_target(env.host(), r), limits);
    if (!body) return fail(body.error());
    return mods::install_downloaded_mod(env.host(), r, *body);
}

const char* const kScratch = ".tolvanique\\_tmp_install";
const char* const kDownloaded = ".tolvanique\\_tmp_install\\archive.zip";

// A download as install_mod makes it, into a fresh machine's scratch folder.
// The mod lock it holds for the install is let go, so the next can start.
Result<mods::DownloadedArchive> fetch(ModEnv& env, const std::string& url, const mods::DownloadLimits& limits = {}) {
    auto r = mods::download_archive(env.host(), url, mods::prepare_archive_target(env.host(), req("m", url)), limits);
    if (r) r->lock.reset();
    return r;
}

TEST(ModDownload, StatusRedirectAndFailures) {
    test::LoopbackServer srv;
    const std::string zip = build_zip({stored("a.rpf", "A")});
    srv.serve("/mod.zip", zip);
    srv.svr().Get("/moved", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(srv.url("/mod.zip")); });
    srv.svr().Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
    srv.svr().Get("/gone", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("<html>no</html>", "text/html");
    });
    srv.svr().Get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(5000, 'x'), "application/zip"); });

    ModEnv env;
    auto ok = fetch(env, srv.url("/mod.zip"));
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->path, env.app_path(kDownloaded));
    EXPECT_EQ(env.read(kDownloaded), zip);
    EXPECT_EQ(text::hex_lower(ok->sha256), text::hex_lower(mods::sha256(zip)));

    auto moved = fetch(env, srv.url("/moved"));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(env.read(kDownloaded), zip);

    EXPECT_EQ(fetch(env, srv.url("/gone")).error(), "Descarga fallida (HTTP 404).");

    // A redirect whose target cannot be reached fails as a send, whatever the
    // case of the Location header's name.
    srv.svr().Get("/moved-away", [](const httplib::Request&, httplib::Response& res) {
        res.status = 302;
        res.set_header("LOCATION", "http://127.0.0.1:1/mod.zip");
    });
    auto away = fetch(env, srv.url("/moved-away"));
    ASSERT_FALSE(away);
    EXPECT_EQ(away.error().rfind("No se pudo descargar: ", 0), 0u) << away.error();

    auto file = fetch(env, srv.url("/to-file"));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().rfind("No se pudo descargar: ", 0), 0u) << file.error();
    auto scheme = fetch(env, "file:///etc/passwd");
    ASSERT_FALSE(scheme);
    EXPECT_EQ(scheme.error().rfind("No se pudo descargar: ", 0), 0u) << scheme.error();
    auto unparsable = fetch(env, "not a url");
    EXPECT_EQ(unparsable.error().rfind("No se pudo descargar: ", 0), 0u) << unparsable.error();

    auto capped = fetch(env, srv.url("/big"), {.connect_timeout_s = 5, .stall_timeout_s = 5, .max_bytes = 1000, .max_redirects = 5});
    ASSERT_FALSE(capped);
    EXPECT_NE(capped.error().find("larger than the download limit"), std::string::npos) << capped.error();
    EXPECT_FALSE(env.exists(kScratch));
}

// A host whose files stop taking bytes after `room` of them, as a full disk does.
class FullDiskHost final : public commands::test::ForwardingHost {
public:
    FullDiskHost(host::Host& h, std::size_t room) : ForwardingHost(h), room_(room) {}
    R<std::unique_ptr<host::WriteFile>> create_file(std::string_view p) override {
        auto f = ForwardingHost::create_file(p);
        if (!f) return f;
        return std::unique_ptr<host::WriteFile>(new Limited(std::move(*f), room_));
    }

private:
    struct Limited final : host::WriteFile {
        Limited(std::unique_ptr<host::WriteFile> inner, std::size_t left) : f(std::move(inner)), room(left) {}
        host::HStatus write(const void* d, std::size_t n) override {
            if (n > room) return std::unexpected(host::os_error(ENOSPC));
            room -= n;
            return f->write(d, n);
        }
        host::HStatus finish() override { return f->finish(); }
        std::unique_ptr<host::WriteFile> f;
        std::size_t room;
    };
    std::size_t room_;
};

// A folder on a volume of its own with `room` bytes free: a copy or a
// write into it that does not fit stops with ENOSPC, as a full disk does.
// What the volume holds is read off the disk each time (every file once,
// however many names it has), so what is removed, and a file replaced by a
// rename, frees its room. A copy over a file frees that file's bytes first
// (when no other name holds them), and one that does not fit leaves the
// bytes that did (a copy to a new name leaves nothing, as the host
// promises). Renames and second names inside the folder take no room; one
// into it or out of it crosses volumes, which only a copy can do.
class SmallVolumeHost final : public commands::test::ForwardingHost {
public:
    SmallVolumeHost(host::Host& h, std::string folder, std::uint64_t room)
        : ForwardingHost(h), folder_(std::move(folder)), native_(*h.to_native(folder_)) {
        set_room(room);
    }
    void set_room(std::uint64_t room) { capacity_ = used() + room; }
    void make_room() { set_room(UINT64_MAX / 2); }
    host::HStatus copy_file(std::string_view from, std::string_view to) override {
        auto bytes = ForwardingHost::read_file(from);
        if (!on_volume(to) || !bytes) return ForwardingHost::copy_file(from, to);
        return put(to, *bytes, true);
    }
    host::HStatus copy_file_new(std::string_view from, std::string_view to) override {
        auto bytes = ForwardingHost::read_file(from);
        if (!on_volume(to) || !bytes || metadata(to)) return ForwardingHost::copy_file_new(from, to);
        return put(to, *bytes, false);
    }
    host::HStatus write_file(std::string_view p, std::string_view bytes) override {
        if (!on_volume(p)) return ForwardingHost::write_file(p, bytes);
        return put(p, bytes, true);
    }
    host::HStatus rename(std::string_view from, std::string_view to) override {
        if (on_volume(from) != on_volume(to)) return std::unexpected(host::os_error(EXDEV));
        return ForwardingHost::rename(from, to);
    }
    host::HStatus rename_new(std::string_view from, std::string_view to) override {
        if (on_volume(from) != on_volume(to)) return std::unexpected(host::os_error(EXDEV));
        return ForwardingHost::rename_new(from, to);
    }
    host::HStatus link_file(std::string_view from, std::string_view to) override {
        if (on_volume(from) != on_volume(to)) return std::unexpected(host::os_error(EXDEV));
        return ForwardingHost::link_file(from, to);
    }

private:
    bool on_volume(std::string_view p) const { return winpath::is_within(folder_, p); }
    std::uint64_t used() const {
        std::set<std::pair<dev_t, ino_t>> seen;
        std::uint64_t total = 0;
        for (const auto& e : fs::recursive_directory_iterator(native_)) {
            struct stat st {};
            if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && seen.emplace(st.st_dev, st.st_ino).second)
                total += static_cast<std::uint64_t>(st.st_size);
        }
        return total;
    }
    host::HStatus put(std::string_view to, std::string_view bytes, bool cut_short) {
        std::uint64_t freed = 0;
        struct stat st {};
        if (auto n = to_native(to); n && ::lstat(n->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
            freed = static_cast<std::uint64_t>(st.st_size);
        const std::uint64_t now = used();
        const std::uint64_t avail = (capacity_ > now ? capacity_ - now : 0) + freed;
        if (bytes.size() <= avail) return ForwardingHost::write_file(to, bytes);
        if (cut_short) (void)ForwardingHost::write_file(to, bytes.substr(0, avail));
        return std::unexpected(host::os_error(ENOSPC));
    }
    std::string folder_;
    fs::path native_;
    std::uint64_t capacity_ = 0;
};

// A download that breaks off once its body has begun answers the client's
// (or the system's) own text, and the part that had arrived is gone.
TEST(ModDownload, AFailureMidWayLeavesNothingBehind) {
    test::LoopbackServer srv;
    const std::string body = noise(3 << 20);
    // Promises the whole body, sends half of it, then hangs up.
    srv.svr().Get("/cut", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/zip",
                                 [&](std::size_t off, std::size_t, httplib::DataSink& sink) {
                                     if (off >= body.size() / 2) return false;
                                     return sink.write(body.data() + off, body.size() / 2);
                                 });
    });
    // No length given: the bound is only found while the body arrives.
    srv.svr().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/zip", [&](std::size_t, httplib::DataSink& sink) {
            return sink.write(body.data(), 64 * 1024);
        });
    });
    srv.serve("/whole", body);
    struct Case {
        const char* what;
        const char* path;
        std::size_t disk_room;
        mods::DownloadLimits limits;
        std::string answer;  // how the error begins
    };
    const mods::DownloadLimits plain{};
    const std::vector<Case> cases = {
        {"connection cut", "/cut", SIZE_MAX, plain, ""},
        {"over the size bound", "/endless", SIZE_MAX, {.max_bytes = 2 << 20}, "the archive is larger than the download limit of 2 MiB"},
        {"disk full", "/whole", 1 << 20, plain, "No space left on device (os error 28)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModEnv env;
        FullDiskHost h(env.host(), c.disk_room);
        auto r = mods::download_archive(h, srv.url(c.path), mods::prepare_archive_target(h, req("m")), c.limits);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind(c.answer, 0), 0u) << r.error();
        EXPECT_EQ(r.error().find("No se pudo descargar"), std::string::npos) << r.error();
        EXPECT_FALSE(env.exists(kScratch));
    }
}

// On the command's road the archive streams to a file; the checks after
// the download keep their order, and a refused archive is deleted.
TEST(CatalogueInstall, StreamedArchiveChecksAndWhatStaysBehind) {
    test::LoopbackServer srv;
    const std::string zip = build_zip({stored("a.rpf", "A"), deflate_entry("d/b.rpf", noise(100000))});
    srv.serve("/m.zip", zip);
    srv.serve("/gone", "no", 404);
    const std::string sum = text::hex_lower(mods::sha256(zip));
    struct Case {
        const char* what;
        std::string path;
        bool running;
        bool app;
        std::string dest, sha, answer;
        bool untouched;  // refused before anything in the data folder changes
    };
    const std::vector<Case> cases = {
        {"installed", "/m.zip", false, true, "mods", sum, "Instalado — 2 archivo(s)", false},
        {"download failure comes first", "/gone", true, true, "Mods", "bad", "Descarga fallida (HTTP 404).", true},
        {"FiveM running", "/m.zip", true, true, "mods", sum, "Cierra FiveM antes de instalar mods.", true},
        {"destination", "/m.zip", false, true, "Mods", sum, "Destino de instalación no permitido.", true},
        {"no data folder", "/m.zip", false, false, "mods", sum, "No encontramos tu instalación de FiveM.", true},
        {"hash", "/m.zip", false, true, "mods", "00" + sum.substr(2), "La verificación de seguridad (SHA-256)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModEnv env;
        env.fivem_running(c.running);
        if (!c.app) std::filesystem::remove_all(env.root.native(kApp));
        // What a launcher killed while downloading left behind: put right
        // (gone) by the install, unless it is refused before any change.
        if (c.app) env.write(kDownloaded, "PK half an archive");
        auto r = install_from(env, req("m", srv.url(c.path), c.sha, c.dest));
        const std::string got = r ? *r : r.error();
        EXPECT_EQ(got.substr(0, c.answer.size()), c.answer);
        EXPECT_EQ(env.exists(kScratch), c.app && c.untouched);
        EXPECT_EQ(env.exists("mods\\d\\b.rpf"), r.has_value());
    }
    // A journal that cannot be put right keeps the archive out of the
    // scratch folder; its answer comes after the checks before it.
    ModEnv env;
    ASSERT_TRUE(mods::write_journal(env.host(), kApp, mods::InstallJournal{"old", "mods", {{"mods\\x.rpf", false}}, {}}));
    env.write("mods\\x.rpf", "half placed");
    env.host().inject_failure(host::FsOp::Remove, env.app_path("mods\\x.rpf"), EACCES);
    auto r = install_from(env, req("m", srv.url("/m.zip"), sum));
    EXPECT_EQ(r.error().rfind("No pudimos terminar una operación de mods interrumpida: ", 0), 0u) << r.error();
    EXPECT_FALSE(env.exists(kDownloaded));
    env.fivem_running(true);
    EXPECT_EQ(install_from(env, req("m", srv.url("/m.zip"), sum)).error(), "Cierra FiveM antes de instalar mods.");
}

// The archive streams into the scratch folder under the mod lock: another
// mod command, which would empty that folder first, waits until the
// install is done, and the install finds its archive whole.
TEST(CatalogueInstall, AnotherModCommandWaitsForTheStreamedDownload) {
    ModEnv env;
    test::LoopbackServer srv;
    const std::string zip = build_zip({deflate_entry("big.rpf", noise(1 << 20)), stored("small.rpf", "s")});
    std::mutex mu;
    std::condition_variable cv;
    bool half_sent = false, go_on = false;
    srv.svr().Get("/slow.zip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(zip.size(), "application/zip", [&](std::size_t off, std::size_t, httplib::DataSink& sink) {
            const std::size_t half = zip.size() / 2;
            if (off < half) return sink.write(zip.data(), half);
            std::unique_lock lock(mu);
            half_sent = true;
            cv.notify_all();
            cv.wait(lock, [&] { return go_on; });
            return sink.write(zip.data() + off, zip.size() - off);
        });
    });
    Result<std::string> installed = fail("not run");
    std::jthread install([&] { installed = install_from(env, req("slow", srv.url("/slow.zip"))); });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return half_sent; });
    }
    EXPECT_TRUE(env.exists(kDownloaded));
    Result<std::string> other = fail("not run");
    std::atomic<bool> other_done{false};
    std::jthread uninstall([&] {
        other = mods::uninstall_mod(env.host(), "slow");
        other_done = true;
    });
    const auto lock_file = env.root.native(std::string(kApp) + "\\.tolvanique\\mods.lock");
    while (flock_waiters(lock_file) < 1 && !other_done) std::this_thread::yield();
    EXPECT_FALSE(other_done) << "a mod command ran while the archive was arriving";
    {
        std::lock_guard lock(mu);
        go_on = true;
    }
    cv.notify_all();
    install.join();
    uninstall.join();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(*installed, "Instalado — 2 archivo(s) aplicados con copia de seguridad.");
    // The uninstall came second and took the mod out again.
    ASSERT_TRUE(other) << other.error();
    EXPECT_FALSE(env.exists("mods\\big.rpf"));
}

// A catalogue mod from the loopback server, replaced file restored byte for
// byte on uninstall, new file deleted, backups and manifest entry gone.
TEST(CatalogueInstall, RoundTripRestoresOriginalBytes) {
    ModEnv env;
    test::LoopbackServer srv;
    const std::string original = noise(70000);
    env.write("mods\\pack.rpf", original);
    const std::string zip = build_zip({deflate_entry("pack.rpf", "NEW PACK"), stored("extra/car.yft", "car")});
    srv.serve("/m.zip", zip);
    auto r = install_from(env, req("pack", srv.url("/m.zip"), text::hex_lower(mods::sha256(zip))));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Instalado — 2 archivo(s) aplicados con copia de seguridad.");
    EXPECT_EQ(env.read("mods\\pack.rpf"), "NEW PACK");
    EXPECT_EQ(env.read(".tolvanique\\backups\\pack\\mods\\pack.rpf"), original);
    EXPECT_FALSE(env.exists(".tolvanique\\_tmp_install"));
    auto m = mods::load_manifest(env.host(), kApp);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(json::compact(mods::to_json(m[0])),
              R"({"id":"pack","name":"Nombre pack","version":"1.2","dest":"mods","file_count":2,"files":[)"
              R"({"rel":"mods\\extra\\car.yft","backed_up":false},{"rel":"mods\\pack.rpf","backed_up":true}]})");

    auto u = mods::uninstall_mod(env.host(), "pack");
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(*u, "«Nombre pack» desinstalado y tus archivos originales restaurados.");
    EXPECT_EQ(env.read("mods\\pack.rpf"), original);
    EXPECT_FALSE(env.exists("mods\\extra\\car.yft"));
    EXPECT_FALSE(env.exists(".tolvanique\\backups\\pack"));
    EXPECT_EQ(env.manifest(), "{\n  \"mods\": []\n}");
    EXPECT_EQ(mods::uninstall_mod(env.host(), "pack").error(), "Ese mod no está instalado.");
}

// Every method, and ZIP64, installs the same bytes.
TEST(CatalogueInstall, EveryMethodInstallsIdenticalBytes) {
    const fs::path work = fs::temp_directory_path() / ("tolv-mods-fx-" + std::to_string(::getpid()));
    auto archives = tool_archives(work);
    const auto files = sample_files();
    std::vector<RawEntry> z, z64, lz;
    for (const auto& f : files) {
        z.push_back(zstd_entry(f.name, f.data));
        lz.push_back(lzma_no_eos_entry(f.name, f.data));
        z64.push_back(deflate_entry(f.name, f.data));
        z64.back().zip64 = true;
        for (auto* e : {&z.back(), &lz.back(), &z64.back()}) e->flags |= 0x0800;  // UTF-8 names
    }
    std::map<std::string, std::string> all;
    for (const auto& [name, path] : archives) all[name] = read_native(path);
    all["zstd"] = build_zip(z);
    all["lzma_no_eos"] = build_zip(lz);
    all["zip64"] = build_zip(z64, {.zip64_end = true, .prefix = {}});
    fs::remove_all(work);
    ASSERT_EQ(all.size(), 9u);
    for (const auto& [name, zip] : all) {
        SCOPED_TRACE(name);
        ModEnv env;
        auto r = install_bytes(env, req("all"), zip);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, "Instalado — 5 archivo(s) aplicados con copia de seguridad.");
        for (const auto& f : files) {
            std::string rel = "mods\\" + f.name;
            std::replace(rel.begin(), rel.end(), '/', '\\');
            EXPECT_EQ(env.read(rel), f.data) << rel;
        }
    }
}

// The checks after the download come in a fixed order; the first that
// fails is the answer.
TEST(CatalogueInstall, OrderOfChecksAfterDownload) {
    const std::string zip = build_zip({stored("a.rpf", "A")});
    const std::string sum = text::hex_lower(mods::sha256(zip));
    std::string upper = sum;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    struct Case {
        const char* what;
        bool running;
        bool app;
        std::string dest;
        std::string sha;
        std::string answer;
    };
    const std::string running = "Cierra FiveM antes de instalar mods.";
    const std::string dest = "Destino de instalación no permitido.";
    const std::string noapp = "No encontramos tu instalación de FiveM.";
    const std::string sha = "La verificación de seguridad (SHA-256) no coincide. Instalación cancelada.";
    const std::vector<Case> cases = {
        {"running beats a bad dest", true, false, "Mods", "bad", running},
        {"dest beats no data folder", false, false, "mods ", "bad", dest},
        {"unknown dest", false, true, "unknown", "", dest},
        {"no data folder beats the hash", false, false, "mods", "bad", noapp},
        {"hash mismatch", false, true, "plugins", "00" + sum.substr(2), sha},
        {"hash with a space", false, true, "mods", " " + sum, sha},
        {"hash of 63 characters", false, true, "mods", sum.substr(1), sha},
        {"hash with 0x", false, true, "mods", "0x" + sum, sha},
        {"hash in capitals", false, true, "citizen", upper, kOk},
        {"no hash", false, true, "mods", "", kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModEnv env;
        env.fivem_running(c.running);
        if (!c.app) std::filesystem::remove_all(env.root.native(kApp));
        auto r = install_bytes(env, req("m", "", c.sha, c.dest), zip);
        const std::string got = r ? *r : r.error();
        EXPECT_EQ(got.substr(0, c.answer.size()), c.answer);
    }
}

TEST(CatalogueInstall, BodyThatIsNoZipLeavesAnEmptyScratchFolder) {
    ModEnv env;
    test::LoopbackServer srv;
    srv.serve("/page", "<!doctype html><p>hola</p>", 200, "text/html");
    auto r = install_from(env, req("m", srv.url("/page")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("ZIP inválido: ", 0), 0u) << r.error();
    EXPECT_TRUE(env.exists(".tolvanique\\_tmp_install"));
    EXPECT_TRUE(mods::collect_files(env.host(), env.app_path(".tolvanique\\_tmp_install")).empty());
    EXPECT_FALSE(env.exists(".tolvanique\\mods.json"));
}

TEST(CatalogueInstall, NothingInstallableAndGameFolders) {
    struct Case {
        std::vector<RawEntry> entries;
        std::string answer;
    };
    const std::string none = "El paquete no contenía archivos instalables.";
    const std::vector<Case> cases = {
        {{stored("dir/", "")}, none},
        {{stored("game/x.rpf", "x"), stored("Sub/GAME/y.rpf", "y")}, none},
        {{stored("game", "x"), stored("ok.rpf", "y")}, "Instalado — 1 archivo(s)"},
    };
    for (const auto& c : cases) {
        ModEnv env;
        auto r = install_bytes(env, req("m"), build_zip(c.entries));
        const std::string got = r ? *r : r.error();
        EXPECT_EQ(got.substr(0, c.answer.size()), c.answer);
    }
    // A data folder under a folder named game skips everything.
    ModEnv env;
    const std::string app = "D:\\Game\\FiveM\\FiveM.app";
    env.root.mkdir(app);
    env.root.reg_sz("HKEY_CURRENT_USER\\Software\\CitizenFX\\FiveM", "Last Run Location", app + "\\");
    auto r = install_bytes(env, req("m"), build_zip({stored("ok.rpf", "y")}));
    EXPECT_EQ(r.error(), none);
}

// A copy failing on the third file: the first two are undone, the third put
// back from its saved copy, the backup folder removed, the manifest unchanged.
TEST(CatalogueInstall, RollbackWhenTheThirdCopyFails) {
    ModEnv env;
    env.write("mods\\b.rpf", "old b");
    env.write("mods\\c.rpf", "old c");
    ASSERT_TRUE(mods::save_manifest(env.host(), kApp, {}));
    const std::string before = env.manifest();
    env.host().inject_failure(host::FsOp::Copy, env.app_path("mods\\c.rpf"), EIO);
    const std::string zip = build_zip({stored("a.rpf", "new a"), stored("b.rpf", "new b"), stored("c.rpf", "new c")});
    auto r = install_bytes(env, req("m"), zip);
    ASSERT_FALSE(r);
    // The failing copy is the backup of c (the copy source is c itself).
    EXPECT_EQ(r.error().rfind("No se pudo respaldar mods\\c.rpf: ", 0), 0u) << r.error();
    env.host().clear_failures();
    EXPECT_FALSE(env.exists("mods\\a.rpf"));
    EXPECT_EQ(env.read("mods\\b.rpf"), "old b");
    EXPECT_EQ(env.read("mods\\c.rpf"), "old c");
    EXPECT_FALSE(env.exists(".tolvanique\\backups\\m"));
    EXPECT_EQ(env.manifest(), before);

    // The install copy itself failing (on the target only).
    ModEnv env2;
    env2.write("mods\\c.rpf", "old c");
    env2.host().inject_failure(host::FsOp::Write, env2.app_path("mods\\c.rpf"), ENOSPC);
    r = install_bytes(env2, req("m"), zip);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("No se pudo instalar mods\\c.rpf: ", 0), 0u) << r.error();
    env2.host().clear_failures();
    EXPECT_FALSE(env2.exists("mods\\a.rpf"));
    EXPECT_FALSE(env2.exists("mods\\b.rpf"));
    EXPECT_EQ(env2.read("mods\\c.rpf"), "old c");
    EXPECT_FALSE(env2.exists(".tolvanique\\mods.json"));
}

// Large packs are copied on several threads; a failure in the middle still
// leaves the data folder as it was.
TEST(CatalogueInstall, RollbackOfALargePack) {
    ModEnv env;
    std::vector<RawEntry> entries;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".rpf";
        entries.push_back(stored(name, "new " + std::to_string(i)));
        if (i % 3 == 0) env.write("mods\\d" + std::to_string(i % 7) + "\\f" + std::to_string(i) + ".rpf", "old " + std::to_string(i));
    }
    env.host().inject_failure(host::FsOp::Write, env.app_path("mods\\d3\\f150.rpf"), EIO);
    auto r = install_bytes(env, req("big"), build_zip(entries));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("No se pudo instalar mods\\d3\\f150.rpf: ", 0), 0u) << r.error();
    env.host().clear_failures();
    for (int i = 0; i < 300; ++i) {
        const std::string rel = "mods\\d" + std::to_string(i % 7) + "\\f" + std::to_string(i) + ".rpf";
        if (i % 3 == 0) {
            EXPECT_EQ(env.read(rel), "old " + std::to_string(i)) << rel;
        } else {
            EXPECT_FALSE(env.exists(rel)) << rel;
        }
    }
    EXPECT_FALSE(env.exists(".tolvanique\\backups\\big"));
    EXPECT_FALSE(env.exists(".tolvanique\\mods.json"));
    // And without the fault the same pack installs and uninstalls whole.
    auto ok = install_bytes(env, req("big"), build_zip(entries));
    ASSERT_TRUE(ok) << ok.error();
    auto m = mods::load_manifest(env.host(), kApp);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].files.size(), 300u);
    for (std::size_t i = 1; i < m[0].files.size(); ++i) EXPECT_LT(m[0].files[i - 1].rel, m[0].files[i].rel);
    ASSERT_TRUE(mods::uninstall_mod(env.host(), "big"));
    EXPECT_EQ(env.read("mods\\d3\\f150.rpf"), "old 150");
    EXPECT_FALSE(env.exists("mods\\d1\\f1.rpf"));
}

// Files are placed on several threads, and new folders that hold nothing
// but the pack are moved in whole, yet after a failure the only new folders
// left are those an in-order run would have made: the ones up to and
// including the failing file's. Copies (a folder of the player's) and moves
// (an unpacked catalogue archive) alike.
TEST(CatalogueInstall, RollbackLeavesOnlyTheFoldersMadeUpToTheFailure) {
    auto folder = [](int i) {
        std::string n = std::to_string(i);
        return "n" + std::string(3 - n.size(), '0') + n;
    };
    for (bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "catalogue archive, moved" : "player's folder, copied");
        ModEnv env;
        std::vector<RawEntry> entries;
        for (int i = 0; i < 200; ++i) {
            entries.push_back(stored(folder(i) + "/deep/f.rpf", "x"));
            env.root.write("C:\\Src\\" + folder(i) + "\\deep\\f.rpf", "x");
        }
        const std::string failing = "mods\\" + folder(100) + "\\deep\\f.rpf";
        // The folder cannot be moved in whole, nor its file on its own.
        env.host().inject_failure(host::FsOp::Rename, env.app_path("mods\\" + folder(100)), EIO);
        env.host().inject_failure(host::FsOp::Write, env.app_path(failing), EIO);
        Result<std::uint64_t> r = moved ? [&]() -> Result<std::uint64_t> {
            auto a = install_bytes(env, req("folders"), build_zip(entries));
            if (a) return 0;
            return fail(a.error());
        }()
                                        : mods::install_mod_files(env.host(), kApp, {"C:\\Src", mods::Placing::Copy, std::nullopt},
                                                                  "mods", "folders", "F", "1");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().rfind("No se pudo instalar " + failing + ": ", 0), 0u) << r.error();
        env.host().clear_failures();
        for (int i = 0; i < 200; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FALSE(env.exists("mods\\" + folder(i) + "\\deep\\f.rpf"));
            EXPECT_EQ(env.exists("mods\\" + folder(i) + "\\deep"), i <= 100);
            EXPECT_EQ(env.exists("mods\\" + folder(i)), i <= 100);
        }
    }
}

// Files copied but not recorded could never be uninstalled: a manifest that
// cannot be saved undoes the copies and keeps the old manifest.
TEST(CatalogueInstall, ManifestSaveFailureUndoesTheCopies) {
    ModEnv env;
    env.write("mods\\a.rpf", "original");
    ASSERT_TRUE(install_bytes(env, req("first"), build_zip({stored("z.rpf", "z")})));
    const std::string before = env.manifest();
    env.host().inject_failure(host::FsOp::Rename, env.app_path(".tolvanique\\mods.json.tmp"), EACCES);
    auto r = install_bytes(env, req("m"), build_zip({stored("a.rpf", "mod a"), stored("n.rpf", "n")}));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error 13)"), std::string::npos);
    env.host().clear_failures();
    EXPECT_EQ(env.read("mods\\a.rpf"), "original");
    EXPECT_FALSE(env.exists("mods\\n.rpf"));
    EXPECT_FALSE(env.exists(".tolvanique\\backups\\m"));
    EXPECT_EQ(env.manifest(), before);
}

TEST(CatalogueInstall, ReinstallReplacesTheEarlierInstall) {
    ModEnv env;
    env.write("mods\\a.rpf", "original");
    ASSERT_TRUE(install_bytes(env, req("m"), build_zip({stored("a.rpf", "v1"), stored("only1.rpf", "1")})));
    ASSERT_TRUE(install_bytes(env, req("other"), build_zip({stored("o.rpf", "o")})));
    ASSERT_TRUE(install_bytes(env, req("m"), build_zip({stored("a.rpf", "v2")})));
    EXPECT_EQ(env.read("mods\\a.rpf"), "v2");
    EXPECT_FALSE(env.exists("mods\\only1.rpf"));
    EXPECT_EQ(env.read(".tolvanique\\backups\\m\\mods\\a.rpf"), "original");
    auto m = mods::load_manifest(env.host(), kApp);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].id, "other");
    EXPECT_EQ(m[1].id, "m");
    ASSERT_TRUE(mods::uninstall_mod(env.host(), "m"));
    EXPECT_EQ(env.read("mods\\a.rpf"), "original");
    // Reinstalling with an archive that installs nothing leaves it undone.
    ASSERT_TRUE(install_bytes(env, req("m"), build_zip({stored("a.rpf", "v3")})));
    auto r = install_bytes(env, req("m"), build_zip({stored("d/", "")}));
    EXPECT_EQ(r.error(), "El paquete no contenía archivos instalables.");
    EXPECT_EQ(env.read("mods\\a.rpf"), "original");
    EXPECT_EQ(mods::load_manifest(env.host(), kApp).size(), 1u);
}

// Two mods replacing the same file: whichever is uninstalled first, the
// player's original is back once neither owns it, and the one still
// installed keeps its own file in place meanwhile.
TEST(CatalogueInstall, OverlappingModsInEitherOrder) {
    for (bool first_out_first : {true, false}) {
        SCOPED_TRACE(first_out_first ? "A then B" : "B then A");
        for (bool original_existed : {true, false}) {
            SCOPED_TRACE(original_existed ? "original file" : "no original");
            ModEnv env;
            if (original_existed) env.write("mods\\shared.rpf", "ORIGINAL");
            ASSERT_TRUE(install_bytes(env, req("a"), build_zip({stored("shared.rpf", "A"), stored("a.rpf", "a")})));
            ASSERT_TRUE(install_bytes(env, req("b"), build_zip({stored("shared.rpf", "B")})));
            EXPECT_EQ(env.read("mods\\shared.rpf"), "B");
            const std::string first = first_out_first ? "a" : "b";
            const std::string second = first_out_first ? "b" : "a";
            ASSERT_TRUE(mods::uninstall_mod(env.host(), first));
            EXPECT_EQ(env.read("mods\\shared.rpf"), first_out_first ? "B" : "A");
            ASSERT_TRUE(mods::uninstall_mod(env.host(), second));
            if (original_existed) {
                EXPECT_EQ(env.read("mods\\shared.rpf"), "ORIGINAL");
            } else {
                EXPECT_FALSE(env.exists("mods\\shared.rpf"));
            }
            EXPECT_FALSE(env.exists("mods\\a.rpf"));
            EXPECT_FALSE(env.exists(".tolvanique\\backups\\a"));
            EXPECT_FALSE(env.exists(".tolvanique\\backups\\b"));
        }
    }
}

using Files = std::map<std::string, std::string>;

// Files of 100,000 bytes named <stem>0.rpf …, each its own: the player's
// a0 … a3, a pack's a0 … a3 that replace them and z0 … z5 that it adds.
Files numbered(const std::string& stem, int n, char fill) {
    Files out;
    for (int i = 0; i < n; ++i)
        out[stem + std::to_string(i) + ".rpf"] = std::string(1, static_cast<char>(fill + i)) + noise(99999);
    return out;
}

Files joined(Files a, const Files& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// The names in a folder of FiveM.app, as they stand on disk, sorted (none
// when it is missing).
std::vector<std::string> names_in(ModEnv& env, std::string_view rel) {
    std::vector<std::string> out;
    for (const auto& [name, type] : env.root.entries_starting(env.app_path(rel), "")) out.push_back(name);
    return out;
}

// Every file under the marker folder whose bytes are `bytes`.
std::vector<std::string> marker_copies_of(ModEnv& env, const std::string& bytes) {
    std::vector<std::string> out;
    const fs::path marker = env.root.native(std::string(kApp) + "\\.tolvanique");
    for (const auto& e : fs::recursive_directory_iterator(marker))
        if (e.is_regular_file() && read_native(e.path()) == bytes) out.push_back(e.path().string());
    return out;
}

// Why two ids share one backup folder, as the refusal says it.
std::string twin_clause(const std::string& installed, const std::string& asked) {
    if (text::names_equal(installed, asked))
        return "que solo se diferencia de «" + asked + "» en mayúsculas y minúsculas";
    return "que para Windows es el mismo nombre de carpeta que «" + asked + "»";
}

// Two ids whose backup folders are one folder on Windows (case, and the
// trailing dot Windows drops from a folder on the way) are twins: the
// second is refused, and whichever is uninstalled, and in what order, the
// player's file comes back and no folder is left behind.
TEST(ModFolderTwins, ASecondIdNamingTheSameFolderIsRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"mod", "Mod"}, {"Mod", "mod"}, {"abc", "abc."}, {"abc.", "abc"}, {"abc", "ABC."}, {"Abc.", "aBC"},
    };
    for (const auto& order : cases) {
        SCOPED_TRACE(order[0] + "|" + order[1]);
        ModEnv env;
        env.write("mods\\pack.rpf", "original");
        ASSERT_TRUE(install_bytes(env, req(order[0]), build_zip({stored("pack.rpf", "first"), stored("a.rpf", "a")})));
        auto r = install_bytes(env, req(order[1]), build_zip({stored("pack.rpf", "second")}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Ya tienes instalado «Nombre " + order[0] + "» con el id «" + order[0] + "», " +
                                 twin_clause(order[0], order[1]) +
                                 ". Desinstálalo antes de instalar este mod.");
        EXPECT_EQ(env.read("mods\\pack.rpf"), "first");
        EXPECT_EQ(marker_copies_of(env, "original").size(), 1u);
        EXPECT_EQ(mods::uninstall_mod(env.host(), order[1]).error(), "Ese mod no está instalado.");
        auto u = mods::uninstall_mod(env.host(), order[0]);
        ASSERT_TRUE(u) << u.error();
        EXPECT_EQ(*u, "«Nombre " + order[0] + "» desinstalado y tus archivos originales restaurados.");
        EXPECT_EQ(env.read("mods\\pack.rpf"), "original");
        EXPECT_FALSE(env.exists("mods\\a.rpf"));
        EXPECT_FALSE(env.exists(".tolvanique\\kept"));
        EXPECT_EQ(names_in(env, ".tolvanique\\backups"), std::vector<std::string>{});
    }
}

// Ids Windows keeps apart once the folder is always reached the same way
// (a trailing space or a second dot stays in a folder on the way): each has
// its own folder, the second install leaves the first one's copies alone,
// and both uninstall cleanly in either order, nothing left behind.
TEST(ModFolderTwins, IdsWithFoldersOfTheirOwnNeverMeet) {
    const std::vector<std::vector<std::string>> cases = {
        {"abc", "abc "}, {"abc ", "abc"}, {"abc.", "abc.."}, {"abc..", "abc."}, {"abc ", "abc. "},
    };
    for (const auto& ids : cases) {
        for (bool first_out_first : {true, false}) {
            SCOPED_TRACE("«" + ids[0] + "» «" + ids[1] + "»" + (first_out_first ? " first out first" : ""));
            ModEnv env;
            env.write("mods\\pack.rpf", "original");
            ASSERT_TRUE(install_bytes(env, req(ids[0]), build_zip({stored("pack.rpf", "A")})));
            ASSERT_TRUE(install_bytes(env, req(ids[1]), build_zip({stored("pack.rpf", "B")})));
            const std::string& out1 = first_out_first ? ids[0] : ids[1];
            const std::string& out2 = first_out_first ? ids[1] : ids[0];
            for (const auto& id : {out1, out2}) {
                auto u = mods::uninstall_mod(env.host(), id);
                ASSERT_TRUE(u) << u.error();
                EXPECT_EQ(*u, "«Nombre " + id + "» desinstalado y tus archivos originales restaurados.");
            }
            EXPECT_EQ(env.read("mods\\pack.rpf"), "original");
            EXPECT_FALSE(env.exists(".tolvanique\\kept"));
            EXPECT_EQ(names_in(env, ".tolvanique\\backups"), std::vector<std::string>{});
        }
    }
}

// An id whose folder Windows reads as no folder of its own ("..." is ".."
// on the way, nothing at the end) never reaches the backup folder, nor the
// other mods' saved copies in it.
TEST(ModFolderTwins, AnIdNamingNoFolderLeavesOtherModsCopiesAlone) {
    ModEnv env;
    env.write("mods\\pack.rpf", "original");
    ASSERT_TRUE(install_bytes(env, req("a"), build_zip({stored("pack.rpf", "A")})));
    // Nothing can be saved for it, nor for an id Windows refuses as a folder
    // name (a wildcard, a device): a file it would replace stops it, and the
    // answer names that file.
    for (const std::string id : {"...", "a?b", "CON"}) {
        SCOPED_TRACE(id);
        auto r = install_bytes(env, req(id), build_zip({stored("new.rpf", "N"), stored("pack.rpf", "D")}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "No se pudo respaldar mods\\pack.rpf: " + host::os_error(EINVAL).text());
        EXPECT_EQ(env.read("mods\\pack.rpf"), "A");
        EXPECT_FALSE(env.exists("mods\\new.rpf"));
    }
    ASSERT_TRUE(install_bytes(env, req("..."), build_zip({stored("new.rpf", "N")})));
    ASSERT_TRUE(mods::uninstall_mod(env.host(), "..."));
    EXPECT_FALSE(env.exists("mods\\new.rpf"));
    auto u = mods::uninstall_mod(env.host(), "a");
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(*u, "«Nombre a» desinstalado y tus archivos originales restaurados.");
    EXPECT_EQ(env.read("mods\\pack.rpf"), "original");
    EXPECT_FALSE(env.exists(".tolvanique\\kept"));
}

// A manifest from before the refusal may hold both twins, with their one
// shared backup folder holding the later one's copies and the earlier
// one's moved to the kept folder. Uninstalling them, in either order, never
// claims a restore it did not make and loses no saved bytes.
TEST(ModFolderTwins, StoredTwinsUninstallWithoutLosingOrClaimingOriginals) {
    const std::vector<std::vector<std::string>> cases = {{"mod", "Mod"}, {"Mod", "mod"}, {"abc", "abc."},
                                                         {"abc.", "abc"}, {"abc", "ABC."}};
    for (const auto& order : cases) {
        SCOPED_TRACE(order[0] + " out first, then " + order[1]);
        // The record installed first and the one installed over it.
        const bool early_first = order[0] == "mod" || order[0] == "abc";
        const std::string early_id = early_first ? order[0] : order[1];
        const std::string late_id = early_first ? order[1] : order[0];
        ModEnv env;
        env.write("mods\\pack.rpf", "second");
        env.write("mods\\a.rpf", "a");
        env.write(".tolvanique\\backups\\" + late_id + "\\mods\\pack.rpf", "first");
        env.write(".tolvanique\\kept\\" + late_id + "\\mods\\pack.rpf", "original");
        const mods::InstalledMod early{early_id, "Primero", "1", "mods", 2, {{"mods\\pack.rpf", true}, {"mods\\a.rpf", false}}};
        const mods::InstalledMod late{late_id, "Segundo", "1", "mods", 1, {{"mods\\pack.rpf", true}}};
        ASSERT_TRUE(mods::save_manifest(env.host(), kApp, {early, late}));

        auto out = mods::uninstall_mod(env.host(), order[0]);
        ASSERT_TRUE(out) << out.error();
        const std::string name = order[0] == early_id ? "Primero" : "Segundo";
        const std::string other = order[0] == early_id ? "«Segundo» («" + late_id + "»)" : "«Primero» («" + early_id + "»)";
        const std::string why = text::names_equal(order[0], order[1])
                                    ? "Su id solo se diferencia en mayúsculas y minúsculas del de "
                                    : "Para Windows su id es el mismo nombre de carpeta que el de ";
        EXPECT_EQ(*out, "«" + name + "» desinstalado. " + why + other +
                            " y compartían la carpeta de copias de seguridad: la apartamos en " +
                            env.app_path(".tolvanique\\kept\\" + order[0] + " (2)") +
                            ". Revisa esa carpeta y las demás de " + env.app_path(".tolvanique\\kept") +
                            " para recuperar tus archivos originales.");
        EXPECT_EQ(env.read("mods\\pack.rpf"), "second");
        EXPECT_EQ(order[0] == early_id, !env.exists("mods\\a.rpf"));

        out = mods::uninstall_mod(env.host(), order[1]);
        ASSERT_TRUE(out) << out.error();
        const std::string name2 = order[1] == early_id ? "Primero" : "Segundo";
        EXPECT_EQ(*out, "«" + name2 +
                            "» desinstalado, pero no pudimos restaurar 1 archivo(s) original(es): faltaba su "
                            "copia de seguridad o no se pudo copiar, y se quedaron como los dejó el mod.");
        EXPECT_EQ(env.read("mods\\pack.rpf"), "second");
        EXPECT_FALSE(env.exists("mods\\a.rpf"));
        EXPECT_EQ(marker_copies_of(env, "original").size(), 1u);
        EXPECT_EQ(marker_copies_of(env, "first").size(), 1u);
        EXPECT_EQ(mods::load_manifest(env.host(), kApp).size(), 0u);
        EXPECT_EQ(names_in(env, ".tolvanique\\backups"), std::vector<std::string>{});
    }
}

TEST(ModUninstall, RefusalsAndRecordsThatFailTheChecks) {
    ModEnv env;
    env.fivem_running(true);
    EXPECT_EQ(mods::uninstall_mod(env.host(), "x").error(), "Cierra FiveM antes de quitar mods.");
    env.fivem_running(false);
    EXPECT_EQ(mods::uninstall_mod(env.host(), "x").error(), "Ese mod no está instalado.");

    // Hand-edited records: a rel leaving its folder is passed over, an id
    // that is no plain folder name is never acted on.
    env.root.write("C:\\Users\\player\\keep.txt", "keep");
    env.write("mods\\mine.rpf", "mod file");
    env.write(".tolvanique\\keep\\x", "backup of another");
    const mods::InstalledMod sneaky{"sneaky", "S", "1", "mods", 2,
                                    {{"mods\\..\\..\\..\\..\\keep.txt", false}, {"mods\\mine.rpf", false}}};
    const mods::InstalledMod dots{"..", "D", "1", "mods", 1, {{"mods\\mine2.rpf", false}}};
    ASSERT_TRUE(mods::save_manifest(env.host(), kApp, {sneaky, dots}));
    ASSERT_TRUE(mods::uninstall_mod(env.host(), "sneaky"));
    EXPECT_TRUE(env.root.exists("C:\\Users\\player\\keep.txt"));
    EXPECT_FALSE(env.exists("mods\\mine.rpf"));
    EXPECT_EQ(mods::uninstall_mod(env.host(), "..").error(), "Ese mod no está instalado.");
    EXPECT_TRUE(env.exists(".tolvanique\\keep\\x"));

    // Reinstalling an id whose record names a foreign destination leaves that
    // record's files alone; its saved copies are kept aside, out of the way
    // of the new install's own.
    env.write(".tolvanique\\backups\\odd\\x.txt", "saved");
    env.write("x.txt", "player file");
    ASSERT_TRUE(mods::save_manifest(env.host(), kApp, {{"odd", "O", "1", "..", 1, {{"x.txt", true}}}}));
    ASSERT_TRUE(mods::install_downloaded_mod(env.host(), {"odd", "O", "2", "", "", "mods"}, build_zip({stored("o.rpf", "o")})));
    EXPECT_EQ(env.read("x.txt"), "player file");
    EXPECT_EQ(env.read(".tolvanique\\kept\\odd\\x.txt"), "saved");
    EXPECT_FALSE(env.exists(".tolvanique\\backups\\odd\\x.txt"));

    env.root.write(std::string(kApp) + "\\.tolvanique\\mods.json", "{not json");
    EXPECT_EQ(mods::uninstall_mod(env.host(), "sneaky").error(), "Ese mod no está instalado.");
    EXPECT_EQ(env.manifest(), "{not json");
}

// A full disk while a saved original goes back or is handed on to the
// next mod: the player's file and every saved copy stay whole, no answer
// claims a restore that did not happen, and once there is room the
// uninstall asked again puts the original back byte for byte.
TEST(ModUninstall, AFullDiskLeavesEveryFileWholeAndTheRetryRestores) {
    const std::string original = noise(3 << 20);
    const std::map<std::string, std::string> bytes = {
        {"original", original}, {"a", std::string(4096, 'a')}, {"b", std::string(12288, 'b')}};
    const std::string rel = "mods\\tolvanique-hud.rpf";
    const std::string full = host::os_error(ENOSPC).text();
    auto saved = [&](const std::string& id) { return std::string(kApp) + "\\.tolvanique\\backups\\" + id + "\\" + rel; };
    auto restored = [](const std::string& id) { return "«Nombre " + id + "» desinstalado y tus archivos originales restaurados."; };
    auto not_restored = [&](const std::string& id) {
        return "No se pudo restaurar " + rel + ": " + full + ". Tu archivo original sigue guardado en " + saved(id) + ".";
    };
    auto not_handed_on = [&](const std::string& id, const std::string& next) {
        return "No se pudo pasar la copia de seguridad de " + rel + " a " + saved(next) + ": " + full +
               ". Tu archivo original sigue guardado en " + saved(id) + ".";
    };
    struct Step {
        std::string id;
        bool ok;
        std::string answer;
        std::string file;  // whose bytes stand at rel afterwards
    };
    struct Case {
        const char* what;
        std::string volume;  // the folder that fills, in FiveM.app
        std::uint64_t room;
        std::vector<std::string> installed;  // each replaces rel, in order
        bool apart = false;                  // backups\a and backups\b lie on two volumes
        std::vector<Step> while_full;
        std::vector<std::string> once_room;  // uninstalled (again) once there is room
    };
    const std::vector<Case> cases = {
        {"backups on a volume of its own fills under two mods", ".tolvanique\\backups", 16 << 10, {"a", "b"}, false,
         {{"a", true, restored("a"), "b"}, {"b", true, restored("b"), "original"}}, {}},
        {"the next mod's backup folder on another volume fills", ".tolvanique\\backups\\b", 0, {"a", "b"}, true,
         {{"a", false, not_handed_on("a", "b"), "b"}}, {"a", "b"}},
        {"the data folder's volume fills under two mods", "", 16 << 10, {"a", "b"}, false,
         {{"a", true, restored("a"), "b"}, {"b", true, restored("b"), "original"}}, {}},
        {"mods on a volume of its own fills", "mods", 0, {"a"}, false, {{"a", false, not_restored("a"), "a"}}, {"a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModEnv env;
        env.write(rel, original);
        for (const auto& id : c.installed)
            ASSERT_TRUE(install_bytes(env, req(id), build_zip({stored("tolvanique-hud.rpf", bytes.at(id))})));
        if (c.apart) env.host().inject_failure(host::FsOp::Rename, saved("a"), EXDEV);
        SmallVolumeHost h(env.host(), c.volume.empty() ? std::string(kApp) : env.app_path(c.volume), c.room);
        // Every file of FiveM.app, saved copies included, is one of the
        // whole files; no copy was left beside one.
        auto all_whole = [&] {
            const fs::path app = env.root.native(kApp);
            for (const auto& e : fs::recursive_directory_iterator(app)) {
                if (!e.is_regular_file() || e.path().parent_path() == app / ".tolvanique") continue;
                const std::string got = read_native(e.path());
                EXPECT_TRUE(std::any_of(bytes.begin(), bytes.end(), [&](const auto& kv) { return kv.second == got; }))
                    << e.path() << " holds " << got.size() << " bytes";
            }
        };
        for (const auto& s : c.while_full) {
            SCOPED_TRACE("uninstall " + s.id);
            auto r = mods::uninstall_mod(h, s.id);
            EXPECT_EQ(r.has_value(), s.ok);
            EXPECT_EQ(r ? *r : r.error(), s.answer);
            EXPECT_TRUE(env.read(rel) == bytes.at(s.file));
            all_whole();
            if (s.ok) continue;
            // Still listed, and failing the same way while the disk is full.
            const auto listed = mods::load_manifest(env.host(), kApp);
            EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const auto& m) { return m.id == s.id; }));
            EXPECT_EQ(mods::uninstall_mod(h, s.id).error(), mods::interrupted_text(s.answer));
            EXPECT_TRUE(env.read(rel) == bytes.at(s.file));
            all_whole();
        }
        h.make_room();
        for (const auto& id : c.once_room) {
            SCOPED_TRACE("once there is room, uninstall " + id);
            auto r = mods::uninstall_mod(h, id);
            EXPECT_EQ(r ? *r : "error: " + r.error(), restored(id));
        }
        EXPECT_TRUE(env.read(rel) == original);
        all_whole();
        EXPECT_EQ(env.manifest(), "{\n  \"mods\": []\n}");
        EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));
        EXPECT_EQ(names_in(env, ".tolvanique\\backups"), std::vector<std::string>{});
        EXPECT_FALSE(env.exists(".tolvanique\\kept"));
    }
}

// Removing a mod is what a player with a full drive does to make room, so
// an uninstall needs no room beyond its own journal: a saved copy on the
// file's volume goes back without a byte written, and where it must be
// copied from another volume, the files the mod added go first and make
// the room.
TEST(ModUninstall, NeedsNoRoomBeyondItsJournal) {
    const auto player_a = numbered("a", 4, 'p');
    const auto pack_a = numbered("a", 4, 'M');
    const auto pack_az = joined(pack_a, numbered("z", 6, 'N'));
    struct Case {
        const char* what;
        std::string volume;  // the folder of FiveM.app on a volume of its own; empty: FiveM.app whole
        const Files& pack;
    };
    const std::vector<Case> cases = {
        {"saved copies on the same volume", "", pack_a},
        {"mods on a volume of its own, saved copies elsewhere", "mods", pack_az},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModEnv env;
        std::vector<std::string> names;
        for (const auto& [name, bytes] : player_a) {
            env.write("mods\\" + name, bytes);
            names.push_back(name);
        }
        std::vector<RawEntry> entries;
        for (const auto& [name, bytes] : c.pack) entries.push_back(stored(name, bytes));
        ASSERT_TRUE(install_bytes(env, req("m"), build_zip(entries)));
        // The room the journal takes where it lies on the volume, not a byte
        // more: the same journal, written and taken away first.
        std::uint64_t room = 0;
        if (c.volume.empty()) {
            auto plan = mods::plan_removal(env.host(), kApp, mods::load_manifest(env.host(), kApp), 0);
            ASSERT_TRUE(mods::write_journal(env.host(), kApp, plan));
            room = env.read(".tolvanique\\journal.json").size();
            mods::clear_journal(env.host(), kApp);
        }
        SmallVolumeHost h(env.host(), c.volume.empty() ? std::string(kApp) : env.app_path(c.volume), room);
        auto r = mods::uninstall_mod(h, "m");
        EXPECT_EQ(r ? *r : "error: " + r.error(), "«Nombre m» desinstalado y tus archivos originales restaurados.");
        for (const auto& [name, bytes] : player_a) EXPECT_TRUE(env.read("mods\\" + name) == bytes) << name;
        EXPECT_EQ(names_in(env, "mods"), names);
        EXPECT_EQ(env.manifest(), "{\n  \"mods\": []\n}");
        EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));
        EXPECT_EQ(names_in(env, ".tolvanique\\backups"), std::vector<std::string>{});
    }
}

// What stands at a saved copy's path and is no file can never be put back
// or handed on: the uninstall does the rest and says so, and blocks no
// later command; what stood there stays.
TEST(ModUninstall, ASavedCopyThatIsNoFileBlocksNothing) {
    struct Case {
        const char* what;
        std::vector<std::string> installed;  // each replaces mods\x.rpf
        bool pipe;                           // else a folder, at backups\a\mods\x.rpf
        std::string answer;
    };
    const std::string kept_as_left = "«Nombre a» desinstalado, pero no pudimos restaurar 1 archivo(s) original(es): "
                                     "faltaba su copia de seguridad o no se pudo copiar, y se quedaron como los dejó "
                                     "el mod.";
    const std::vector<Case> cases = {
        {"a folder to put back", {"a"}, false, kept_as_left},
        {"a pipe to put back", {"a"}, true, kept_as_left},
        {"a folder to hand on", {"a", "b"}, false, "«Nombre a» desinstalado y tus archivos originales restaurados."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModEnv env;
        env.write("mods\\x.rpf", "original");
        for (const auto& id : c.installed)
            ASSERT_TRUE(install_bytes(env, req(id), build_zip({stored("x.rpf", id), stored(id + ".rpf", id)})));
        const fs::path saved = env.root.native(env.app_path(".tolvanique\\backups\\a\\mods\\x.rpf"));
        fs::remove(saved);
        if (c.pipe) {
            ASSERT_EQ(::mkfifo(saved.c_str(), 0644), 0);
        } else {
            fs::create_directories(saved / "inside");
        }
        auto r = mods::uninstall_mod(env.host(), "a");
        EXPECT_EQ(r ? *r : "error: " + r.error(), c.answer);
        EXPECT_EQ(env.read("mods\\x.rpf"), c.installed.back());
        EXPECT_FALSE(env.exists("mods\\a.rpf"));
        EXPECT_EQ(fs::symlink_status(saved).type(), c.pipe ? fs::file_type::fifo : fs::file_type::directory);
        EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));
        ASSERT_TRUE(install_bytes(env, req("c"), build_zip({stored("c.rpf", "c")})));
        ASSERT_TRUE(mods::uninstall_mod(env.host(), "c"));
    }
}


// An install that runs out of room part way (a folder of the player's, or a
// pack that must cross volumes): it fails naming the file it could not
// place, and every file of the player's that it had replaced by then is
// back at once, with nothing left beside them and no journal left for the
// next command. Putting a saved copy back takes no room where it lies on
// the file's volume; where it must be copied from another, the files the
// install added go first and free the room. Once there is room the same
// install goes through, and its uninstall puts the player's files back.
TEST(ModInstall, AFullVolumeNeverCutsThePlayersFile) {
    const std::string full = host::os_error(ENOSPC).text();
    const auto player_a = numbered("a", 4, 'p');
    const auto pack_a = numbered("a", 4, 'M');
    const auto pack_az = joined(pack_a, numbered("z", 6, 'N'));
    const Files one_player = {{"player.rpf", noise(40000)}};
    const Files one_pack = {{"new.rpf", "new"}, {"player.rpf", std::string(100000, 'M')}};
    struct Case {
        const char* what;
        bool catalogue;      // else a folder of the player's, copied
        std::string volume;  // the folder of FiveM.app on a volume of its own; empty: FiveM.app whole
        std::uint64_t room;
        const Files& player;  // in mods
        const Files& pack;
        std::string failed;  // the file the answer names, when only one can be
    };
    const std::vector<Case> cases = {
        {"a folder of the player's over one file", false, "mods", 8 << 10, one_player, one_pack, "player.rpf"},
        {"a catalogue pack over one file, across volumes", true, "mods", 8 << 10, one_player, one_pack, "player.rpf"},
        {"saved copies on the same volume, 300 KiB free", false, "", 300 << 10, player_a, pack_az, ""},
        {"saved copies on the same volume, 500 KiB free", false, "", 500 << 10, player_a, pack_az, ""},
        {"saved copies on the same volume, 700 KiB free", false, "", 700 << 10, player_a, pack_az, ""},
        {"saved copies on the same volume, 900 KiB free", false, "", 900 << 10, player_a, pack_az, ""},
        // a0 … a3 are in place and z0 … z2 took the room when z3 fails;
        // the copies back fit once z0 … z2 are gone.
        {"mods on a volume of its own, saved copies elsewhere", false, "mods", 300 << 10, player_a, pack_az, "z3.rpf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModEnv env;
        std::vector<std::string> player_names;
        for (const auto& [name, bytes] : c.player) {
            env.write("mods\\" + name, bytes);
            player_names.push_back(name);
        }
        std::vector<RawEntry> entries;
        for (const auto& [name, bytes] : c.pack) {
            env.root.write("C:\\Mods\\Pack\\" + name, bytes);
            entries.push_back(stored(name, bytes));
        }
        const std::string zip = build_zip(entries);
        const std::string id = c.catalogue ? "m" : "local-pack";
        auto install = [&](host::Host& h) {
            return c.catalogue ? mods::install_downloaded_mod(h, req("m"), zip)
                               : mods::install_local_mod(h, "C:\\Mods\\Pack", std::string("mods"));
        };
        SmallVolumeHost h(env.host(), c.volume.empty() ? std::string(kApp) : env.app_path(c.volume), c.room);
        auto r = install(h);
        ASSERT_FALSE(r);
        if (!c.failed.empty()) {
            EXPECT_EQ(r.error(), "No se pudo instalar mods\\" + c.failed + ": " + full);
        } else {
            EXPECT_TRUE(r.error().starts_with("No se pudo instalar mods\\") ||
                        r.error().starts_with("No se pudo respaldar mods\\"))
                << r.error();
            EXPECT_TRUE(r.error().ends_with(": " + full)) << r.error();
        }
        auto player_files_whole = [&] {
            for (const auto& [name, bytes] : c.player) {
                const std::string now = env.read("mods\\" + name);
                const bool mods = c.pack.count(name) && now == c.pack.at(name);
                EXPECT_TRUE(now == bytes) << "mods\\" << name << " holds " << now.size() << " bytes, "
                                          << (mods ? "the mod's" : "not the player's");
            }
            EXPECT_EQ(names_in(env, "mods"), player_names);
        };
        player_files_whole();
        EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));
        EXPECT_EQ(names_in(env, ".tolvanique\\backups"), std::vector<std::string>{});
        EXPECT_TRUE(mods::load_manifest(env.host(), kApp).empty());
        // The next command, still on a full volume, finds nothing to put right.
        EXPECT_EQ(mods::uninstall_mod(h, id).error(), "Ese mod no está instalado.");
        player_files_whole();
        EXPECT_FALSE(env.exists(".tolvanique\\kept"));

        h.make_room();
        r = install(h);
        ASSERT_TRUE(r) << r.error();
        for (const auto& [name, bytes] : c.pack) EXPECT_TRUE(env.read("mods\\" + name) == bytes) << name;
        r = mods::uninstall_mod(h, id);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->ends_with(" desinstalado y tus archivos originales restaurados.")) << *r;
        player_files_whole();
        EXPECT_FALSE(env.exists(".tolvanique\\kept"));
    }
}

// Copies that bring the saved copies back from the backup folder fail.
class RestoresRefused final : public commands::test::ForwardingHost {
public:
    RestoresRefused(host::Host& h, std::string backups, int code)
        : ForwardingHost(h), backups_(std::move(backups)), code_(code) {}
    host::HStatus copy_file(std::string_view from, std::string_view to) override {
        if (winpath::is_within(backups_, from)) return std::unexpected(host::os_error(code_));
        return ForwardingHost::copy_file(from, to);
    }
    host::HStatus copy_file_new(std::string_view from, std::string_view to) override {
        if (winpath::is_within(backups_, from)) return std::unexpected(host::os_error(code_));
        return ForwardingHost::copy_file_new(from, to);
    }
    host::HStatus link_file(std::string_view from, std::string_view to) override {
        if (winpath::is_within(backups_, from)) return std::unexpected(host::os_error(code_));
        return ForwardingHost::link_file(from, to);
    }

private:
    std::string backups_;
    int code_;
};

// A failed install whose rollback cannot put a player's file back says so
// after the failure that stopped it: which file, why, and where its
// original is kept. The journal stays, and the next command, once the copy
// back can be made, puts every file back.
TEST(ModInstall, ARollbackThatCannotFinishSaysWhichFileWaits) {
    const std::string full = host::os_error(ENOSPC).text();
    const auto player_a = numbered("a", 4, 'p');
    const auto pack = joined(numbered("a", 4, 'M'), numbered("z", 6, 'N'));
    const std::string backups = std::string(kApp) + "\\.tolvanique\\backups\\local-pack";
    for (int code : {ENOSPC, EACCES}) {
        SCOPED_TRACE(host::os_error(code).text());
        ModEnv env;
        for (const auto& [name, bytes] : player_a) env.write("mods\\" + name, bytes);
        for (const auto& [name, bytes] : pack) env.root.write("C:\\Mods\\Pack\\" + name, bytes);
        SmallVolumeHost volume(env.host(), env.app_path("mods"), 300 << 10);
        RestoresRefused h(volume, backups, code);
        auto r = mods::install_local_mod(h, "C:\\Mods\\Pack", std::string("mods"));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "No se pudo instalar mods\\z3.rpf: " + full + ". No se pudo restaurar mods\\a0.rpf: " +
                                 host::os_error(code).text() + ". Tu archivo original sigue guardado en " + backups +
                                 "\\mods\\a0.rpf.");
        EXPECT_TRUE(env.exists(".tolvanique\\journal.json"));
        std::vector<std::string> names;
        for (const auto& [name, bytes] : player_a) {
            EXPECT_TRUE(env.read(".tolvanique\\backups\\local-pack\\mods\\" + name) == bytes) << name;
            names.push_back(name);
        }
        // What the install added is gone already.
        EXPECT_EQ(names_in(env, "mods"), names);

        EXPECT_EQ(mods::uninstall_mod(volume, "local-pack").error(), "Ese mod no está instalado.");
        for (const auto& [name, bytes] : player_a) EXPECT_TRUE(env.read("mods\\" + name) == bytes) << name;
        EXPECT_EQ(names_in(env, "mods"), names);
        EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));
        EXPECT_EQ(names_in(env, ".tolvanique\\backups"), std::vector<std::string>{});
        EXPECT_FALSE(env.exists(".tolvanique\\kept"));
    }
}

// A killed install, or a killed uninstall, left the mod's file over the
// player's and copies cut short beside it. When the next command cannot put
// the original back because the disk is full, the journal stays and the
// answer says so: room made mends it. Any other failure gives an install's
// rollback up and keeps the original in the kept folder; an uninstall's
// journal waits whatever stopped it. Either way nothing stays beside the
// file.
TEST(ModRecovery, AFullDiskKeepsTheRollbackForTheNextTry) {
    const std::string original = noise(40000);
    const std::string modded(100000, 'M');
    const std::string rel = "mods\\player.rpf";
    const std::string saved = std::string(kApp) + "\\.tolvanique\\backups\\m\\" + rel;
    const std::string install_journal =
        R"({"op":"install","id":"m","dest":"mods","files":[{"rel":"mods\\player.rpf","existed":true}],"dirs":[]})";
    const std::string removal_journal =
        R"({"op":"remove","id":"m","dest":"mods","keep_backups":false,"shared_backups":false,)"
        R"("steps":[{"do":"restore","rel":"mods\\player.rpf"}],"manifest":{"mods":[]}})";
    struct Case {
        const char* what;
        const std::string& journal;
        int error;
        bool waits;  // else given up
    };
    const std::vector<Case> cases = {
        {"an install, the disk is full", install_journal, ENOSPC, true},
        {"an install, the file is refused", install_journal, EACCES, false},
        {"an uninstall, the disk is full", removal_journal, ENOSPC, true},
        {"an uninstall, the file is refused", removal_journal, EACCES, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModEnv env;
        env.write(rel, modded);
        env.write(".tolvanique\\backups\\m\\" + rel, original);
        env.write("mods\\~saving-part", modded.substr(0, 4096));
        env.write("mods\\~saving-part-5", modded.substr(0, 512));
        env.write(".tolvanique\\journal.json", c.journal);
        SmallVolumeHost h(env.host(), env.app_path("mods"), c.error == ENOSPC ? 0 : UINT64_MAX / 2);
        if (c.error != ENOSPC) env.host().inject_failure(host::FsOp::Rename, env.app_path(rel), c.error);
        auto r = mods::uninstall_mod(h, "x");
        ASSERT_FALSE(r);
        EXPECT_EQ(names_in(env, "mods"), std::vector<std::string>{"player.rpf"});
        if (c.waits) {
            EXPECT_EQ(r.error(), mods::interrupted_text("No se pudo restaurar " + rel + ": " +
                                                        host::os_error(c.error).text() +
                                                        ". Tu archivo original sigue guardado en " + saved + "."));
            EXPECT_TRUE(env.exists(".tolvanique\\journal.json"));
            EXPECT_FALSE(env.exists(".tolvanique\\kept"));
            EXPECT_TRUE(env.read(rel) == modded);
            h.make_room();
            env.host().clear_failures();
            EXPECT_EQ(mods::uninstall_mod(h, "x").error(), "Ese mod no está instalado.");
            EXPECT_TRUE(env.read(rel) == original);
            EXPECT_EQ(names_in(env, ".tolvanique\\backups"), std::vector<std::string>{});
        } else {
            EXPECT_NE(r.error().find("Guardamos las copias de tus archivos originales en "), std::string::npos)
                << r.error();
            EXPECT_TRUE(env.read(".tolvanique\\kept\\m\\" + rel) == original);
        }
        EXPECT_FALSE(env.exists(".tolvanique\\journal.json"));
        EXPECT_EQ(names_in(env, "mods"), std::vector<std::string>{"player.rpf"});
    }
}

}  // namespace
