#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "host/write_atomic.hpp"
#include "support/pipe_release.hpp"
#include "support/temp_root.hpp"
#include "util/winpath.hpp"

namespace fs = std::filesystem;
using tolv::host::FsOp;
using tolv::host::Hive;
using tolv::host::RegType;
using tolv::host::RegValue;

TEST(EmulatedHost, MapsDrivesAndBothSeparators) {
    tolv::test::TempRoot t;
    t.write("C:\\Users\\player\\x.txt", "hi");
    EXPECT_TRUE(fs::exists(t.root() / "c/Users/player/x.txt"));
    auto& h = t.host();
    EXPECT_EQ(h.read_file("C:/Users/player/x.txt").value(), "hi");
    EXPECT_EQ(h.read_file("c:\\Users\\player\\x.txt").value(), "hi");
    // ".." never climbs out of the drive.
    EXPECT_EQ(t.native("C:\\..\\..\\etc\\passwd"), t.root() / "c/etc/passwd");
    EXPECT_FALSE(h.exists("\\\\server\\share\\x"));
    // Names ignore case, as on Windows; new names keep their spelling.
    EXPECT_EQ(h.read_file("c:\\USERS\\Player\\X.TXT").value(), "hi");
    ASSERT_TRUE(h.write_file("C:\\users\\PLAYER\\New.txt", "n"));
    EXPECT_TRUE(fs::exists(t.root() / "c/Users/player/New.txt"));
    EXPECT_FALSE(h.exists(""));
    // Back from the real machine: a drive's file in Windows form, any other
    // in host form, and a name holding a backslash or bytes that are no
    // UTF-8 as no path at all, since any text for it would name another file.
    const std::pair<fs::path, const char*> natives[] = {
        {t.root() / "d/Games/FiveM", "D:\\Games\\FiveM"},
        {"/srv/other/file", "/srv/other/file"},
        {t.root() / "c/Mods/a\\b/x.rpf", ""},
        {"/srv/a\\b/x.rpf", ""},
        {"/srv/a\\", ""},
        {t.root() / "c/Mods/a\xFF.rpf", ""},
        {"/srv/\xFF/x.rpf", ""},
    };
    for (const auto& [native, want] : natives) EXPECT_EQ(h.from_native(native), want) << native;
}

// A host-form path (what a file dialog gives for a folder outside the
// emulated drives) with a Windows tail: a backslash after the host-form
// start separates names as '/' does, for every call, so names joined onto
// the folder the Windows way reach what lies in it.
TEST(EmulatedHost, HostPathsTakeAWindowsTail) {
    tolv::test::TempRoot t;
    tolv::test::TempDir d;
    d.write("lfm/part_1.rpf", "one");
    d.write("lfm/sub/x.rpf", "deeper");
    const std::string lfm = (d.path() / "lfm").string();
    auto& h = t.host();
    struct Case {
        std::string path;
        fs::path native;  // below d
        std::string bytes;
    };
    const Case files[] = {
        {tolv::winpath::join(lfm, "part_1.rpf"), "lfm/part_1.rpf", "one"},
        {tolv::winpath::join_all(lfm, "sub", "x.rpf"), "lfm/sub/x.rpf", "deeper"},
        {lfm + "/sub\\x.rpf", "lfm/sub/x.rpf", "deeper"},
        {lfm + "\\sub/x.rpf", "lfm/sub/x.rpf", "deeper"},
        {lfm + "\\\\sub\\\\x.rpf", "lfm/sub/x.rpf", "deeper"},
        {lfm + "\\sub\\..\\part_1.rpf", "lfm/part_1.rpf", "one"},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(h.read_file(c.path).value_or("(not read)"), c.bytes);
        auto m = h.metadata(c.path);
        ASSERT_TRUE(m) << m.error().text();
        EXPECT_TRUE(m->is_file);
        EXPECT_EQ(m->size, c.bytes.size());
        EXPECT_TRUE(h.symlink_metadata(c.path));
        auto f = h.open_read(c.path);
        ASSERT_TRUE(f) << f.error().text();
        EXPECT_EQ((*f)->size(), c.bytes.size());
        EXPECT_EQ(h.to_native(c.path).value_or("").lexically_normal(), d.path() / c.native);
    }
    for (const std::string& sub : {lfm + "\\sub", lfm + "\\sub\\", tolv::winpath::join(lfm, "sub")}) {
        SCOPED_TRACE(sub);
        EXPECT_TRUE(h.metadata(sub).value().is_dir);
        auto list = h.list_dir(sub);
        ASSERT_TRUE(list) << list.error().text();
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(list->at(0).name, "x.rpf");
        EXPECT_TRUE(list->at(0).name_valid);
    }
    // Changes go where the same tail leads.
    ASSERT_TRUE(h.create_dirs(lfm + "\\made\\deeper"));
    EXPECT_TRUE(fs::is_directory(d.path() / "lfm/made/deeper"));
    ASSERT_TRUE(h.write_file(lfm + "\\made\\deeper\\w.txt", "w"));
    ASSERT_TRUE(h.copy_file(lfm + "\\sub\\x.rpf", lfm + "\\made\\x.rpf"));
    ASSERT_TRUE(h.rename(lfm + "\\made\\x.rpf", lfm + "\\made\\y.rpf"));
    EXPECT_EQ(h.read_file((d.path() / "lfm/made/deeper/w.txt").string()).value_or(""), "w");
    EXPECT_EQ(h.read_file((d.path() / "lfm/made/y.rpf").string()).value_or(""), "deeper");
    ASSERT_TRUE(h.remove_file(lfm + "\\made\\y.rpf"));
    ASSERT_TRUE(h.remove_tree(lfm + "\\made"));
    EXPECT_FALSE(fs::exists(d.path() / "lfm/made"));
    EXPECT_EQ(h.read_file(lfm + "\\sub\\x.rpf").value_or(""), "deeper");
}

TEST(EmulatedHost, NulInPathOrRegistryNameIsRefused) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    std::string bad("C:\\a\0b", 6);
    auto r = h.write_file(bad, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Invalid argument (os error 22)");
    EXPECT_FALSE(h.reg_write(Hive::CurrentUser, std::string("Software\\a\0b", 12), "v", RegValue::sz("x")));
    EXPECT_FALSE(h.run_tool(std::string("tasklist\0x", 10), {}));
}

TEST(EmulatedHost, RegistryRoundTripIgnoresCase) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    ASSERT_TRUE(h.reg_write(Hive::CurrentUser, "Software\\CitizenFX\\FiveM", "Last Run Location",
                            RegValue::sz("C:\\Games\\FiveM\\FiveM.app\\")));
    ASSERT_TRUE(h.reg_write(Hive::CurrentUser, "Software\\Test", "Count", RegValue::dword(7)));
    ASSERT_TRUE(h.reg_write(Hive::LocalMachine, "SOFTWARE\\Multi", "", RegValue::multi_sz({"a", "b"})));
    auto v = h.reg_read(Hive::CurrentUser, "software\\citizenfx\\FIVEM", "last run location");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, RegType::Sz);
    EXPECT_EQ(std::get<std::string>(v->data), "C:\\Games\\FiveM\\FiveM.app\\");
    EXPECT_EQ(std::get<std::uint64_t>(h.reg_read(Hive::CurrentUser, "Software\\Test", "count")->data), 7u);
    EXPECT_EQ(std::get<std::vector<std::string>>(h.reg_read(Hive::LocalMachine, "SOFTWARE\\Multi", "")->data),
              (std::vector<std::string>{"a", "b"}));
    const std::vector<std::uint8_t> blob{0x00, 0x0f, 0xa5, 0xff};
    ASSERT_TRUE(h.reg_write(Hive::CurrentUser, "Software\\Test", "Blob", RegValue::binary(blob)));
    EXPECT_EQ(std::get<std::vector<std::uint8_t>>(h.reg_read(Hive::CurrentUser, "Software\\Test", "blob")->data), blob);
    // Other hive, missing key, missing value.
    EXPECT_EQ(h.reg_read(Hive::LocalMachine, "Software\\Test", "Count").error().code, ENOENT);
    EXPECT_FALSE(h.reg_read(Hive::CurrentUser, "Software\\Test", "Other"));
    ASSERT_TRUE(h.reg_delete(Hive::CurrentUser, "SOFTWARE\\TEST", "COUNT"));
    EXPECT_FALSE(h.reg_read(Hive::CurrentUser, "Software\\Test", "Count"));
    EXPECT_TRUE(h.reg_key_exists(Hive::CurrentUser, "Software\\Test").value());
    // The file is what the contract says.
    std::ifstream in(t.root() / "registry.json");
    auto file = nlohmann::json::parse(in);
    EXPECT_EQ(file["HKEY_CURRENT_USER\\Software\\CitizenFX\\FiveM"]["Last Run Location"]["type"], "REG_SZ");
}

TEST(EmulatedHost, MachineSectionsReplaceDefaultsWhole) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    EXPECT_EQ(h.env("LOCALAPPDATA").value(), "C:\\Users\\player\\AppData\\Local");
    EXPECT_EQ(h.known_folder(tolv::host::KnownFolder::Videos).value(), "C:\\Users\\player\\Videos");
    t.machine({{"environment", {{"APPDATA", "D:\\Roaming"}}},
               {"adapters", {{{"description", "GPU X"}, {"dedicated_video_memory", 4294967296ULL},
                              {"vendor_id", 4318}, {"software", false}}}},
               {"cpu", {{"brand", "CPU Y"}, {"logical_processors", 12}}},
               {"memory_bytes", 17179869184ULL}});
    EXPECT_FALSE(h.env("LOCALAPPDATA"));
    EXPECT_EQ(h.env("appdata").value(), "D:\\Roaming");
    EXPECT_FALSE(h.known_folder(tolv::host::KnownFolder::LocalAppData));
    ASSERT_EQ(h.adapters().size(), 1u);
    EXPECT_EQ(h.adapters()[0].vendor_id, 4318u);
    EXPECT_EQ(h.cpu().brand, "CPU Y");
    EXPECT_EQ(h.cpu().logical_processors, 12u);
    EXPECT_EQ(h.memory_bytes(), 17179869184ULL);
}

TEST(EmulatedHost, ListingIsSortedAndFlagsLinks) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    t.write("C:\\d\\b.txt", "bb");
    t.write("C:\\d\\a.txt", "a");
    t.mkdir("C:\\d\\sub");
    fs::create_directory_symlink(t.native("C:\\d\\sub"), t.native("C:\\d\\link"));
    auto list = h.list_dir("C:\\d").value();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].name, "a.txt");
    EXPECT_EQ(list[1].name, "b.txt");
    EXPECT_EQ(list[1].meta.size, 2u);
    EXPECT_EQ(list[2].name, "link");
    EXPECT_TRUE(list[2].meta.is_link);
    EXPECT_TRUE(h.metadata("C:\\d\\link").value().is_dir);
}

TEST(EmulatedHost, RemoveTreeNeverFollowsLinks) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    t.write("C:\\keep\\precious.txt", "x");
    t.write("C:\\tree\\a\\b.txt", "y");
    fs::create_directory_symlink(t.native("C:\\keep"), t.native("C:\\tree\\a\\escape"));
    ASSERT_TRUE(h.remove_tree("C:\\tree"));
    EXPECT_FALSE(t.exists("C:\\tree"));
    EXPECT_EQ(t.read("C:\\keep\\precious.txt"), "x");
    // A link at the top goes as a link; a plain file there is not a tree.
    fs::create_directory_symlink(t.native("C:\\keep"), t.native("C:\\top-link"));
    ASSERT_TRUE(h.remove_tree("C:\\top-link"));
    EXPECT_FALSE(t.exists("C:\\top-link"));
    EXPECT_EQ(t.read("C:\\keep\\precious.txt"), "x");
    auto file = h.remove_tree("C:\\keep\\precious.txt");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().code, ENOTDIR);
    EXPECT_EQ(t.read("C:\\keep\\precious.txt"), "x");
}

// Copying or moving only where nothing stands, in any spelling: the
// target is left as it was.
TEST(EmulatedHost, NewOnlyCopiesAndMovesLeaveAnExistingTargetAlone) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    t.write("C:\\N\\src.txt", "new");
    t.write("C:\\N\\Taken.txt", "player");
    using tolv::host::ErrKind;
    EXPECT_EQ(classify(h.copy_file_new("C:\\N\\src.txt", "C:\\N\\TAKEN.txt").error()), ErrKind::AlreadyExists);
    EXPECT_EQ(classify(h.rename_new("C:\\N\\src.txt", "C:\\N\\taken.TXT").error()), ErrKind::AlreadyExists);
    EXPECT_EQ(classify(h.link_file("C:\\N\\src.txt", "C:\\N\\TAKEN.TXT").error()), ErrKind::AlreadyExists);
    EXPECT_EQ(t.read("C:\\N\\Taken.txt"), "player");
    // A second name is the same file.
    ASSERT_TRUE(h.link_file("C:\\N\\src.txt", "C:\\N\\second.txt"));
    EXPECT_EQ(h.metadata("C:\\N\\second.txt")->id, h.metadata("C:\\N\\src.txt")->id);
    EXPECT_EQ(t.read("C:\\N\\second.txt"), "new");
    ASSERT_TRUE(h.copy_file_new("C:\\N\\src.txt", "C:\\N\\copy.txt"));
    ASSERT_TRUE(h.rename_new("C:\\N\\src.txt", "C:\\N\\moved.txt"));
    EXPECT_EQ(t.read("C:\\N\\copy.txt"), "new");
    EXPECT_EQ(t.read("C:\\N\\moved.txt"), "new");
    EXPECT_FALSE(t.exists("C:\\N\\src.txt"));
    // A folder as the source: nothing is made.
    t.mkdir("C:\\N\\dir");
    EXPECT_FALSE(h.copy_file_new("C:\\N\\dir", "C:\\N\\from-dir.txt"));
    EXPECT_FALSE(h.link_file("C:\\N\\dir", "C:\\N\\from-dir.txt"));
    EXPECT_FALSE(t.exists("C:\\N\\from-dir.txt"));
}

TEST(EmulatedHost, InjectedFailureCarriesTheChosenCode) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    t.write("C:\\f.txt", "x");
    h.inject_failure(FsOp::Read, "c:/F.TXT", EACCES);
    auto r = h.read_file("C:\\f.txt");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Permission denied (os error 13)");
    EXPECT_TRUE(h.metadata("C:\\f.txt"));  // other operations unaffected
    // A tree delete goes on past a locked file and reports it.
    t.write("C:\\t\\x\\y.txt", "z");
    t.write("C:\\t\\a.txt", "a");
    h.inject_failure(FsOp::Remove, "C:\\T\\x\\y.txt", EBUSY);
    auto rt = h.remove_tree("C:\\t");
    ASSERT_FALSE(rt);
    EXPECT_EQ(rt.error().code, EBUSY);
    EXPECT_TRUE(t.exists("C:\\t\\x\\y.txt"));
    EXPECT_FALSE(t.exists("C:\\t\\a.txt"));
    h.clear_failures();
    EXPECT_TRUE(h.read_file("C:\\f.txt"));
}

TEST(EmulatedHost, ToolsRunFromPathWithArgumentsKept) {
    tolv::test::TempRoot t;
    auto& h = t.host();
    t.logging_tool("tasklist", "\"FiveM.exe\",\"123\"\r\n", 3);
    auto r = h.run_tool("tasklist", {"/FI", "IMAGENAME eq FiveM.exe", "a b;$(x)"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "\"FiveM.exe\",\"123\"\r\n");
    EXPECT_EQ(r->exit_code, 3);
    ASSERT_EQ(t.tool_log().size(), 1u);
    EXPECT_EQ(t.tool_log()[0], "tasklist\t/FI\tIMAGENAME eq FiveM.exe\ta b;$(x)");
    auto missing = h.run_tool("no-such-tool-here", {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(EmulatedHost, PipeConnectsToSocketUnderRoot) {
    tolv::test::TempRoot t;
    fs::create_directories(t.root() / "pipe");
    fs::path sock = t.root() / "pipe" / "discord-ipc-0";
    int srv = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(::bind(srv, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(srv, 1), 0);
    std::thread peer([&] {
        int c = ::accept(srv, nullptr, nullptr);
        char buf[4];
        ASSERT_EQ(::recv(c, buf, 4, MSG_WAITALL), 4);
        ::send(c, buf, 4, 0);
        ::close(c);
    });
    auto p = t.host().connect_pipe("\\\\?\\pipe\\discord-ipc-0");
    ASSERT_TRUE(p);
    ASSERT_TRUE((*p)->write_all("ping", 4));
    char back[4];
    ASSERT_TRUE((*p)->read_exact(back, 4));
    EXPECT_EQ(std::string(back, 4), "ping");
    peer.join();
    ::close(srv);
    EXPECT_FALSE(t.host().connect_pipe("\\\\?\\pipe\\discord-ipc-1"));
    EXPECT_FALSE(t.host().connect_pipe("\\\\?\\pipe\\..\\registry.json"));
}

// A file replaced whole: the new bytes land only when both the write and the
// rename succeed, and the temporary file never stays behind.
TEST(WriteFileAtomic, ReplacesWholeOrLeavesTheOldFile) {
    const std::string path = "C:\\data\\state.json";
    struct Case {
        std::optional<FsOp> fail;
        const char* suffix;
    };
    for (const Case& c : {Case{std::nullopt, ".tmp"}, Case{FsOp::Write, ".tmp"}, Case{FsOp::Rename, ".tmp"},
                          Case{FsOp::Rename, ".other-tmp"}}) {
        tolv::test::TempRoot t;
        t.write(path, "old");
        const std::string tmp = path + c.suffix;
        if (c.fail) t.host().inject_failure(*c.fail, tmp, EACCES);
        auto r = tolv::host::write_file_atomic(t.host(), path, "new", c.suffix);
        EXPECT_EQ(r.has_value(), !c.fail) << c.suffix;
        if (!r) {
            EXPECT_EQ(r.error().code, EACCES);
            // The step that failed: writing the temporary file, or the rename over the file.
            EXPECT_EQ(r.error().path, *c.fail == FsOp::Write ? tmp : path);
        }
        EXPECT_EQ(t.host().read_file(path).value(), c.fail ? "old" : "new");
        EXPECT_FALSE(t.host().exists(tmp));
    }
}

// A saved copy put back in a file's place: on one volume the file becomes
// a second name of it, so no bytes are written; where no second name can
// be made (refused, or a link stands at the source) the bytes are copied.
// Either way the source stays, and nothing is left at the part's name,
// also when the step runs again. (What stands at the part's name is
// cleared as for every replacement: see the tests below.)
TEST(WriteFileAtomic, LinkOrCopyPutsTheSourceInPlace) {
    const std::string from = "C:\\data\\saved.json";
    const std::string to = "C:\\data\\state.json";
    const std::string part = "C:\\data\\~part";
    struct Case {
        const char* what;
        std::function<void(tolv::test::TempRoot&)> before;
        bool shared;  // `to` is then the very file `from` names
    };
    const std::vector<Case> cases = {
        {"on one volume", [](tolv::test::TempRoot&) {}, true},
        {"put back already",
         [&](tolv::test::TempRoot& t) {
             fs::remove(t.native(to));
             ASSERT_TRUE(t.host().link_file(from, to));
         },
         true},
        {"second names refused",
         [&](tolv::test::TempRoot& t) { t.host().inject_failure(FsOp::Link, part, EXDEV); }, false},
        {"a link at the source",
         [&](tolv::test::TempRoot& t) {
             t.write("C:\\data\\real.json", "saved");
             fs::remove(t.native(from));
             fs::create_symlink("real.json", t.native(from));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tolv::test::TempRoot t;
        t.write(from, "saved");
        t.write(to, "the mod's");
        c.before(t);
        auto r = tolv::host::link_or_copy_atomic(t.host(), from, to, part);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(t.read(to), "saved");
        EXPECT_EQ(fs::symlink_status(t.native(to)).type(), fs::file_type::regular);
        EXPECT_EQ(t.read(from), "saved");
        EXPECT_EQ(t.host().metadata(to)->id == t.host().metadata(from)->id, c.shared);
        EXPECT_FALSE(t.host().symlink_metadata(part));
    }
}

namespace {

using Replace = std::function<tolv::host::ReplaceStatus(tolv::test::TempRoot&)>;

// The ways a file is replaced whole through a temporary path beside it:
// the new bytes written there, copied there, or given a second name there.
std::vector<std::pair<const char*, Replace>> replace_ways(const std::string& path, const std::string& tmp) {
    const std::string source = "C:\\data\\source.json";
    return {
        {"written", [=](tolv::test::TempRoot& t) { return tolv::host::write_file_atomic(t.host(), path, "new"); }},
        {"copied",
         [=](tolv::test::TempRoot& t) {
             t.write(source, "new");
             return tolv::host::copy_file_atomic(t.host(), source, path, tmp);
         }},
        {"linked",
         [=](tolv::test::TempRoot& t) {
             t.write(source, "new");
             return tolv::host::link_or_copy_atomic(t.host(), source, path, tmp);
         }},
    };
}

}  // namespace

// A scratch file left at the temporary path may be a second name of
// another file: it is replaced, never written through, whichever way the
// new bytes come; one that cannot be removed fails the replacement.
TEST(WriteFileAtomic, ASecondNameAtTheTemporaryPathIsNeverWrittenThrough) {
    const std::string path = "C:\\data\\state.json";
    const std::string tmp = path + ".tmp";
    const auto ways = replace_ways(path, tmp);
    for (const auto& [how, replace] : ways) {
        SCOPED_TRACE(how);
        tolv::test::TempRoot t;
        t.write(path, "old");
        t.write("C:\\data\\elsewhere.txt", "not ours");
        ASSERT_TRUE(t.host().link_file("C:\\data\\elsewhere.txt", tmp));
        auto r = replace(t);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(t.read(path), "new");
        EXPECT_EQ(t.read("C:\\data\\elsewhere.txt"), "not ours");
        EXPECT_FALSE(t.host().symlink_metadata(tmp));

        ASSERT_TRUE(t.host().link_file("C:\\data\\elsewhere.txt", tmp));
        t.host().inject_failure(FsOp::Remove, tmp, EACCES);
        r = replace(t);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, EACCES);
        EXPECT_EQ(r.error().path, tmp);
        EXPECT_EQ(t.read(path), "new");
        EXPECT_EQ(t.read("C:\\data\\elsewhere.txt"), "not ours");
    }
}

// Whatever stands at the temporary path and is no plain file is set aside
// beside it under a name that says so, however the new bytes come there; the bytes are never written through it, and the file
// replaced is a plain file. What cannot be set aside is named.
TEST(WriteFileAtomic, WhatStandsAtTheTemporaryPathIsSetAside) {
    const std::string path = "C:\\data\\state.json";
    const std::string tmp = path + ".tmp";
    struct Kind {
        const char* what;
        std::function<void(const fs::path&)> make;
        fs::file_type type;
    };
    const std::vector<Kind> kinds = {
        {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }, fs::file_type::directory},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, fs::file_type::fifo},
        {"a link to a file", [](const fs::path& p) { fs::create_symlink("elsewhere.txt", p); }, fs::file_type::symlink},
        {"a link to nothing", [](const fs::path& p) { fs::create_symlink("nowhere", p); }, fs::file_type::symlink},
        {"a link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); }, fs::file_type::symlink},
    };
    const auto ways = replace_ways(path, tmp);
    for (const auto& [how, replace] : ways) {
        for (const auto& k : kinds) {
            SCOPED_TRACE(std::string(how) + ", " + k.what);
            tolv::test::TempRoot t;
            t.write(path, "old");
            t.write("C:\\data\\elsewhere.txt", "not ours");
            k.make(t.native(tmp));
            auto r = tolv::test::answer_without_waiting_on({t.native(tmp)}, how, [&] { return replace(t); });
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(fs::symlink_status(t.native(path)).type(), fs::file_type::regular);
            EXPECT_EQ(t.read(path), "new");
            EXPECT_EQ(t.read("C:\\data\\elsewhere.txt"), "not ours");
            EXPECT_FALSE(t.exists("C:\\data\\nowhere"));
            const auto aside = t.entries_starting("C:\\data", "state.json.damaged-");
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_TRUE(aside.begin()->first.ends_with(".tmp")) << aside.begin()->first;
            EXPECT_EQ(aside.begin()->second, k.type);
            EXPECT_FALSE(t.host().symlink_metadata(tmp));
        }
        {
            SCOPED_TRACE(std::string(how) + ", a folder that cannot be moved");
            tolv::test::TempRoot t;
            t.write(path, "old");
            t.mkdir(tmp + "\\inside");
            t.host().inject_failure(FsOp::Rename, tmp, EACCES);
            auto r = replace(t);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().code, EACCES);
            EXPECT_EQ(r.error().path, tmp);
            EXPECT_EQ(t.read(path), "old");
            EXPECT_TRUE(t.host().metadata(tmp + "\\inside")->is_dir);
        }
    }
}
