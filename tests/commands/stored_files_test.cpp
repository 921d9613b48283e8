// The launcher's own stored files (the mod manifest and journal, the
// game-mode state) and the lock files beside them, with something at their
// path that is no file: a pipe, a folder, a socket, a link to nothing, a
// link to itself. Every command that reads them answers at once, what
// stood there is set aside as a damaged file would be, and the commands
// after it work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "commands/shell_commands.hpp"
#include "dispatch_support.hpp"
#include "graphics/graphics.hpp"
#include "mods/journal.hpp"
#include "support/pipe_release.hpp"

namespace tolv::commands {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApp = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
constexpr const char* kMarker = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app\\.tolvanique";
constexpr const char* kLocal = "C:\\Users\\player\\AppData\\Local";
constexpr const char* kMod = "C:\\Mods\\Hud";

struct Kind {
    const char* what;
    std::function<void(const fs::path&)> make;
    fs::file_type type;  // of what is set aside
};

// Bound through its folder's descriptor, so a deep path fits the address.
void make_socket(const fs::path& p) {
    const int dir = ::open(p.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string at = "/proc/self/fd/" + std::to_string(dir) + "/" + p.filename().string();
    ASSERT_LT(at.size(), sizeof a.sun_path);
    at.copy(a.sun_path, at.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
    ::close(dir);
}

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> k = {
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, fs::file_type::fifo},
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, fs::file_type::directory},
        {"a socket", make_socket, fs::file_type::socket},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink("nowhere.json", p); }, fs::file_type::symlink},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, fs::file_type::symlink},
    };
    return k;
}

// A fresh machine with FiveM's data folder and a local mod, behind the real
// command table, with `kind` made at the Windows path `at`.
class Machine {
public:
    // `dir`: a folder made first, where `at` is.
    Machine(const Kind& kind, const std::string& at, const std::string& dir = kMarker) : kind_(kind), at_(t.native(at)) {
        t.mkdir(kMarker);
        t.mkdir(dir);
        t.tool("tasklist", "echo 'INFO: No tasks are running which match the specified criteria.'");
        t.write(std::string(kMod) + "\\hud.rpf", "hud");
        kind.make(at_);
        ctx_ = make_app_context(t.host(), Settings::compiled());
        dispatcher_ = std::make_unique<Dispatcher>(*ctx_);
    }

    template <class F>
    auto run(const std::string& what, F fn) {
        return tolv::test::answer_without_waiting_on({at_}, what, std::move(fn));
    }

    // The answer as the page sees it: {"ok":...} or {"err":"..."}.
    std::string call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        return run(name, [&] {
            test::Answer a = test::call(*dispatcher_, name, args);
            Json out = Json::object();
            if (a.value) out["ok"] = *a.value;
            else out["err"] = a.value.error();
            return out.dump();
        });
    }

    // What was set aside beside the path: exactly one entry named with the
    // path's extension, of the kind made.
    void expect_set_aside(const std::string& dir, const std::string& prefix, const std::string& ext = ".json") {
        auto aside = t.entries_starting(dir, prefix);
        std::erase_if(aside, [&](const auto& e) { return !e.first.ends_with(ext); });
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(aside.begin()->second, kind_.type);
        // Gone from the path, or replaced by a file the launcher wrote.
        std::error_code ec;
        const auto now = fs::symlink_status(at_, ec).type();
        EXPECT_TRUE(now == fs::file_type::not_found || now == fs::file_type::regular);
    }

    tolv::test::TempRoot t;

private:
    const Kind& kind_;
    fs::path at_;
    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

TEST(StoredFiles, TheManifestPath) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.what);
        Machine m(kind, std::string(kMarker) + "\\mods.json");
        EXPECT_EQ(m.call("installed_mods"), R"({"ok":[]})");
        EXPECT_EQ(m.call("mods_integrity"), R"({"ok":[]})");
        EXPECT_EQ(m.call("uninstall_mod", {{"id", "x"}}), R"({"err":"Ese mod no está instalado."})");
        EXPECT_NE(m.call("analyze_local_mod", {{"path", kMod}}).find(R"("dest":"mods")"), std::string::npos);
        // The next install sets it aside and records the mod anew.
        EXPECT_EQ(m.call("install_local_mod", {{"path", kMod}, {"destOverride", nullptr}}).rfind(R"({"ok":"«Hud» instalado)", 0), 0u);
        m.expect_set_aside(kMarker, "mods.damaged-");
        EXPECT_NE(m.call("installed_mods").find(R"("id":"local-hud")"), std::string::npos);
    }
}

TEST(StoredFiles, TheJournalPath) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.what);
        {
            // A mod command says what it found and where it went, and the
            // next one runs.
            Machine m(kind, std::string(kMarker) + "\\journal.json");
            EXPECT_EQ(m.call("installed_mods"), R"({"ok":[]})");
            const std::string got = m.call("uninstall_mod", {{"id", "x"}});
            EXPECT_EQ(got.rfind(R"({"err":"No pudimos terminar una operación de mods interrumpida: su registro estaba dañado ()", 0), 0u) << got;
            m.expect_set_aside(kMarker, "journal.damaged-");
            const auto aside = m.t.entries_starting(kMarker, "journal.damaged-");
            if (!aside.empty()) {
                const std::string named = "Lo apartamos en " + std::string(kMarker) + "\\" + aside.begin()->first;
                EXPECT_NE(nlohmann::json::parse(got)["err"].get<std::string>().find(named), std::string::npos) << got;
            }
            EXPECT_EQ(m.call("uninstall_mod", {{"id", "x"}}), R"({"err":"Ese mod no está instalado."})");
            EXPECT_EQ(m.call("install_local_mod", {{"path", kMod}, {"destOverride", nullptr}}).rfind(R"({"ok":"«Hud» instalado)", 0), 0u);
        }
        {
            // The start-up repair, which holds the mod lock, sets it aside.
            Machine m(kind, std::string(kMarker) + "\\journal.json");
            m.run("the start-up repair", [&] {
                mods::finish_interrupted_at_start(m.t.host());
                return 0;
            });
            m.expect_set_aside(kMarker, "journal.damaged-");
            EXPECT_NE(m.call("analyze_local_mod", {{"path", kMod}}).find(R"("dest":"mods")"), std::string::npos);
        }
    }
}

TEST(StoredFiles, TheGameModeStatePath) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.what);
        Machine m(kind, std::string(kLocal) + "\\tolvanique-gamemode.json");
        EXPECT_EQ(m.call("game_mode_status"), R"({"ok":false})");
        m.expect_set_aside(kLocal, "tolvanique-gamemode.damaged-");
        EXPECT_EQ(m.call("enable_game_mode", {{"kill", nlohmann::json::array()}}).rfind(R"({"ok":{"active":true)", 0), 0u);
        EXPECT_EQ(m.call("game_mode_status"), R"({"ok":true})");
    }
}

// A lock file holds nothing: what stands at its path is set aside, and
// the commands that take the lock go on.
TEST(StoredFiles, TheLockPaths) {
    for (const auto& kind : kinds()) {
        SCOPED_TRACE(kind.what);
        {
            Machine m(kind, std::string(kMarker) + "\\mods.lock");
            EXPECT_EQ(m.call("install_local_mod", {{"path", kMod}, {"destOverride", nullptr}}).rfind(R"({"ok":"«Hud» instalado)", 0), 0u);
            m.expect_set_aside(kMarker, "mods.damaged-", ".lock");
            EXPECT_EQ(m.call("uninstall_mod", {{"id", "local-hud"}}).rfind(R"({"ok":)", 0), 0u);
        }
        {
            // A status read that finds the state damaged sets it aside
            // under the lock.
            Machine m(kind, std::string(kLocal) + "\\tolvanique-gamemode.lock");
            m.t.write(std::string(kLocal) + "\\tolvanique-gamemode.json", R"({"active":tru)");
            EXPECT_EQ(m.call("game_mode_status"), R"({"ok":false})");
            m.expect_set_aside(kLocal, "tolvanique-gamemode.damaged-", ".lock");
            EXPECT_FALSE(m.t.exists(std::string(kLocal) + "\\tolvanique-gamemode.json"));
            EXPECT_EQ(m.call("enable_game_mode", {{"kill", nlohmann::json::array()}}).rfind(R"({"ok":{"active":true)", 0), 0u);
            EXPECT_EQ(m.call("game_mode_status"), R"({"ok":true})");
        }
    }
}

// The temporary files beside them (and beside the graphics settings and a
// backup the player saves), with something at their path that is no file,
// a link to a file included: the bytes are never written through it, it is
// set aside as a damaged file would be, and the command goes on to replace
// the file whole with a plain file.
TEST(StoredFiles, TheTemporaryPaths) {
    const std::string cfx = "C:\\Users\\player\\AppData\\Roaming\\CitizenFX";
    const std::string settings = cfx + "\\gta5_settings.xml";
    const std::string xml = "<Settings>\r\n  <TextureQuality value=\"0\" />\r\n</Settings>\r\n";
    const std::string docs = "C:\\Users\\player\\Documents";
    const nlohmann::json install = {{"path", kMod}, {"destOverride", nullptr}};
    struct Row {
        const char* what;
        std::string dir, name, suffix;  // the file replaced: dir\name; its temporary file: dir\name + suffix
        std::function<void(Machine&)> prepare;
        std::string command;
        nlohmann::json args;
        std::string answer;                        // how the answer starts
        std::function<void(Machine&)> then;  // the file written whole
    };
    const std::vector<Row> rows = {
        {"the manifest", kMarker, "mods.json", ".tmp", nullptr, "install_local_mod", install, R"({"ok":"«Hud» instalado)",
         [](Machine& m) {
             EXPECT_NE(m.call("installed_mods").find(R"("id":"local-hud")"), std::string::npos);
         }},
        {"the journal", kMarker, "journal.json", ".tmp", nullptr, "install_local_mod", install, R"({"ok":"«Hud» instalado)",
         [](Machine& m) {
             EXPECT_EQ(m.call("uninstall_mod", {{"id", "local-hud"}}).rfind(R"({"ok":)", 0), 0u);
         }},
        {"the game-mode state", kLocal, "tolvanique-gamemode.json", ".tmp", nullptr, "enable_game_mode",
         {{"kill", nlohmann::json::array()}}, R"({"ok":{"active":true,)",
         [](Machine& m) {
             // Written whole both ways: the switch-off finds what to go back to.
             EXPECT_EQ(m.call("game_mode_status"), R"({"ok":true})");
             EXPECT_EQ(m.call("disable_game_mode"), R"({"ok":true})");
             EXPECT_EQ(m.call("game_mode_status"), R"({"ok":false})");
         }},
        {"the graphics settings", cfx, "gta5_settings.xml", ".tolvanique-tmp",
         [&](Machine& m) { m.t.write(settings, xml); }, "apply_graphics_preset", {{"preset", "ultra"}},
         R"({"ok":"ultra"})",
         [&](Machine& m) { EXPECT_NE(m.t.read(settings).find(R"(<TextureQuality value="2" />)"), std::string::npos); }},
        {"the graphics settings restored", cfx, "gta5_settings.xml", ".tolvanique-tmp",
         [&](Machine& m) {
             m.t.write(settings, "changed");
             m.t.write(graphics::graphics_backup_path(settings), xml);
         },
         "restore_graphics", nlohmann::json::object(), R"({"ok":null})",
         [&](Machine& m) { EXPECT_EQ(m.t.read(settings), xml); }},
        {"a backup", docs, "config.json", kBackupPartSuffix, nullptr, "backup_write",
         {{"path", docs + "\\config.json"}, {"contents", "{}"}}, R"({"ok":null})",
         [&](Machine& m) { EXPECT_EQ(m.t.read(docs + "\\config.json"), "{}"); }},
    };
    std::vector<Kind> with_a_file = kinds();
    with_a_file.push_back({"a link to a file",
                           [](const fs::path& p) {
                               std::ofstream(p.parent_path() / "elsewhere.txt") << "not ours";
                               fs::create_symlink("elsewhere.txt", p);
                           },
                           fs::file_type::symlink});
    for (const auto& row : rows) {
        for (const auto& kind : with_a_file) {
            SCOPED_TRACE(std::string(row.what) + ", " + kind.what);
            const std::string file = row.dir + "\\" + row.name;
            Machine m(kind, file + row.suffix, row.dir);
            if (row.prepare) row.prepare(m);
            const std::string got = m.call(row.command, row.args);
            EXPECT_EQ(got.rfind(row.answer, 0), 0u) << got;
            m.expect_set_aside(row.dir, row.name + ".damaged-", row.suffix);
            EXPECT_FALSE(m.t.host().symlink_metadata(file + row.suffix));
            const auto now = fs::symlink_status(m.t.native(file)).type();
            EXPECT_TRUE(now == fs::file_type::regular || now == fs::file_type::not_found);
            if (fs::exists(m.t.native(row.dir + "\\elsewhere.txt"))) {
                EXPECT_EQ(m.t.read(row.dir + "\\elsewhere.txt"), "not ours");
            }
            row.then(m);
        }
    }
}

// Where what stands at the path cannot be moved aside, or the system
// refuses to read it, the command answers at once with a text that names
// the path, and the next command tries again.
TEST(StoredFiles, WhatCannotBeSetAsideIsNamed) {
    const std::string journal = std::string(kMarker) + "\\journal.json";
    const std::string manifest = std::string(kMarker) + "\\mods.json";
    const std::string lock = std::string(kMarker) + "\\mods.lock";
    struct Case {
        const char* what;
        std::string at;
        host::FsOp op;
        std::string command;
        nlohmann::json args;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"journal that cannot be moved", journal, host::FsOp::Rename, "uninstall_mod", {{"id", "x"}},
         "No pudimos terminar una operación de mods interrumpida: su registro estaba dañado (es una carpeta, no un "
         "archivo) y no pudimos apartar " + journal + ": Permission denied (os error 13). No tocamos tus archivos."},
        {"journal the system will not read", journal, host::FsOp::Read, "uninstall_mod", {{"id", "x"}},
         "No pudimos terminar una operación de mods interrumpida: no pudimos leer su registro " + journal +
             ": Permission denied (os error 13)"},
        {"manifest that cannot be moved", manifest, host::FsOp::Rename, "install_local_mod",
         {{"path", kMod}, {"destOverride", nullptr}},
         "El registro de mods no se podía leer y no pudimos apartar " + manifest + ": Permission denied (os error 13)."},
        {"mod lock that cannot be moved", lock, host::FsOp::Rename, "install_local_mod",
         {{"path", kMod}, {"destOverride", nullptr}},
         "No pudimos usar el archivo de bloqueo " + lock + ": es una carpeta, no un archivo, y no pudimos apartar " +
             lock + ": Permission denied (os error 13)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine m(kinds()[1], c.at);
        if (c.op == host::FsOp::Read) {
            fs::remove_all(m.t.native(c.at));
            m.t.write(c.at, "{}");
        }
        m.t.host().inject_failure(c.op, c.at, EACCES);
        const std::string refused = nlohmann::json{{"err", c.answer}}.dump();
        EXPECT_EQ(m.call(c.command, c.args), refused);
        m.t.host().clear_failures();
        EXPECT_EQ(m.call(c.command, c.args).find(c.answer), std::string::npos);
    }
}

}  // namespace
}  // namespace tolv::commands
