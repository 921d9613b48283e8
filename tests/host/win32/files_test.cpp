// The file system on Windows path text, in folders deeper than the classic
// path limit.
#include <algorithm>
#include <map>
#include <thread>

#include "host/stored_json.hpp"
#include "host/win32/support.hpp"

namespace tolv::host::wintest {
namespace {

std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    // The bytes repeat every 256 and include zeros, for example at index 219, so code that stops
    // at a NUL byte would fail.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) % 256);
    return s;
}

class Files : public ::testing::Test {
protected:
    // A folder path well past 400 characters.
    std::string deep() const {
        std::string p = tmp.path();
        // Each segment is 10 characters of name plus 40 'x', 50 in all. Eight segments add 400
        // characters on top of the temporary folder's own path.
        for (int i = 0; i < 8; ++i) p += "\\carpeta-" + std::to_string(i) + std::string(40, 'x');
        return p;
    }

    Win32Host host;
    TempDir tmp;
};

TEST_F(Files, DeepTreeIsWrittenReadCopiedRenamedListedAndRemoved) {
    const std::string dir = deep();
    ASSERT_GT(dir.size(), 400u);
    ASSERT_TRUE(host.create_dirs(dir));
    // A second create_dirs on an existing tree must succeed, not report that the folders already
    // exist.
    ASSERT_TRUE(host.create_dirs(dir));  // already there is fine

    const std::string data = pattern(3 * 1024 * 1024 + 17);  // more than one chunk
    const std::string file = dir + "\\ñandú 🎮.bin";
    ASSERT_TRUE(host.write_file(file, data));
    EXPECT_EQ(host.read_file(file).value(), data);
    auto meta = host.metadata(file);
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->is_file);
    // The size comes from metadata, not from reading the file back.
    EXPECT_EQ(meta->size, data.size());

    // Streamed creation in pieces.
    auto w = host.create_file(dir + "\\piezas.txt");
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->write("uno ", 4));
    ASSERT_TRUE((*w)->write("dos", 3));
    ASSERT_TRUE((*w)->finish());
    EXPECT_EQ(host.read_file(dir + "\\piezas.txt").value(), "uno dos");

    // Copy over an existing file, then rename over another.
    ASSERT_TRUE(host.write_file(dir + "\\copia.bin", "old"));
    ASSERT_TRUE(host.copy_file(file, dir + "\\copia.bin"));
    EXPECT_EQ(host.read_file(dir + "\\copia.bin").value(), data);
    ASSERT_TRUE(host.write_file(dir + "\\destino.txt", "old"));
    // The rename replaces an existing target. The old name must then be gone, as checked just
    // below.
    ASSERT_TRUE(host.rename(dir + "\\piezas.txt", dir + "\\destino.txt"));
    EXPECT_EQ(host.read_file(dir + "\\destino.txt").value(), "uno dos");
    EXPECT_EQ(kind_of(host.metadata(dir + "\\piezas.txt")), ErrKind::NotFound);

    ASSERT_TRUE(host.create_dirs(dir + "\\sub"));
    auto list = host.list_dir(dir);
    ASSERT_TRUE(list);
    std::map<std::string, FileMeta> seen;
    for (const auto& e : *list) seen[e.name] = e.meta;
    // The folder holds the big file, copia.bin, destino.txt and sub. piezas.txt was renamed away
    // and must not be listed.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen.at("ñandú 🎮.bin").is_file);
    EXPECT_EQ(seen.at("ñandú 🎮.bin").size, data.size());
    EXPECT_EQ(seen.at("destino.txt").size, 7u);
    EXPECT_TRUE(seen.at("copia.bin").is_file);
    EXPECT_TRUE(seen.at("sub").is_dir);
    EXPECT_FALSE(seen.at("sub").is_link);

    ASSERT_TRUE(host.remove_file(dir + "\\copia.bin"));
    ASSERT_TRUE(host.remove_dir(dir + "\\sub"));
    // The deep folder still holds the big file and destino.txt, so a plain remove_dir must refuse
    // it.
    EXPECT_EQ(kind_of(host.remove_dir(dir)), ErrKind::NotEmpty);

    // The / operator binds before +, so this builds tmp\carpeta-0 followed by 40 'x'. That is
    // exactly the first segment of deep().
    const std::string top = tmp / "carpeta-0" + std::string(40, 'x');
    ASSERT_TRUE(host.remove_tree(top));
    EXPECT_EQ(kind_of(host.metadata(top)), ErrKind::NotFound);
    // Removing the top segment must take the whole deep tree with it, leaving the temporary folder
    // empty.
    EXPECT_TRUE(host.list_dir(tmp.path())->empty());
}

TEST_F(Files, RandomAccessReadsStopAtTheEnd) {
    const std::string data = pattern(5000);
    const std::string file = deep() + "\\dump.dmp";
    ASSERT_TRUE(host.create_dirs(deep()));
    ASSERT_TRUE(host.write_file(file, data));
    auto r = host.open_read(file);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)->size(), data.size());
    struct Case {
        std::uint64_t offset;
        std::size_t want, got;
    } cases[] = {{0, 100, 100}, {1234, 1000, 1000}, {4990, 100, 10}, {5000, 10, 0}, {1u << 20, 10, 0}};
    for (const auto& c : cases) {
        std::string buf(c.want, '\0');
        auto n = (*r)->read_at(c.offset, buf.data(), buf.size());
        ASSERT_TRUE(n) << c.offset;
        ASSERT_EQ(*n, c.got) << c.offset;
        // The offset is clamped before substr, since substr would throw for the 1 MiB offset.
        EXPECT_EQ(buf.substr(0, *n), data.substr(std::min<std::size_t>(c.offset, data.size()), c.got)) << c.offset;
    }
}

// An open file tells which file it is while it stays open: it can be
// renamed aside, and another file renamed over its old path is another
// file. A folder is not read as a file.
TEST_F(Files, AnOpenFileKnowsWhichFileItIs) {
    const std::string path = tmp / "state.json";
    ASSERT_TRUE(host.write_file(path, "old"));
    auto f = host.open_read(path);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->id());
    EXPECT_EQ((*f)->id(), host.metadata(path)->id);
    ASSERT_TRUE(host.rename(path, tmp / "aside.json"));
    // The id follows the file itself, so the renamed file keeps the id the open handle reports.
    EXPECT_EQ((*f)->id(), host.metadata(tmp / "aside.json")->id);
    ASSERT_TRUE(host.write_file(tmp / "state.json.tmp", "new"));
    ASSERT_TRUE(host.rename(tmp / "state.json.tmp", path));
    EXPECT_NE((*f)->id(), host.metadata(path)->id);
    std::string held(3, '\0');
    // The handle still reads the file it opened, with its "old" bytes, even though another file
    // now holds its original path.
    ASSERT_EQ((*f)->read_at(0, held.data(), held.size()).value_or(0), 3u);
    EXPECT_EQ(held, "old");

    ASSERT_TRUE(host.create_dirs(tmp / "folder.json"));
    // Opening or reading a folder as a file must fail, not return an empty file.
    EXPECT_FALSE(host.open_read(tmp / "folder.json"));
    EXPECT_FALSE(host.read_file(tmp / "folder.json"));
}

TEST_F(Files, ErrorsCarryTheSystemsCodeAndKind) {
    auto missing = host.read_file(tmp / "no-such.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(classify(missing.error()), ErrKind::NotFound);
    // The system's own message, without its line break.
    EXPECT_FALSE(missing.error().message.empty());
    // text::trim removing nothing shows the trailing line break that system messages carry has
    // been stripped.
    EXPECT_EQ(text::trim(missing.error().message), missing.error().message);

    const std::string nul("a\0b", 3);
    EXPECT_EQ(kind_of(host.write_file(tmp / nul, "x")), ErrKind::InvalidInput);
    EXPECT_EQ(kind_of(host.metadata(tmp / nul)), ErrKind::InvalidInput);
    // exists answers false for a path it cannot even express, and for the empty path, instead of
    // an error.
    EXPECT_FALSE(host.exists(tmp / nul));
    EXPECT_FALSE(host.exists(""));
    EXPECT_FALSE(host.to_native(nul));

    // A file where a folder is wanted.
    ASSERT_TRUE(host.write_file(tmp / "file", "x"));
    // Both fail because a file stands where a folder is needed. This holds for a folder inside the
    // file and for the file's own name.
    EXPECT_FALSE(host.create_dirs(tmp / "file\\sub"));
    EXPECT_FALSE(host.create_dirs(tmp / "file"));
    EXPECT_EQ(kind_of(host.list_dir(tmp / "no-such")), ErrKind::NotFound);
}

// Copying or moving only where nothing stands, in any spelling: the
// target is left as it was, and the system's "exists" error is the answer.
TEST_F(Files, NewOnlyCopiesAndMovesLeaveAnExistingTargetAlone) {
    ASSERT_TRUE(host.write_file(tmp / "src.txt", "new"));
    ASSERT_TRUE(host.write_file(tmp / "Taken.txt", "player"));
    // Windows names ignore letter case, so each of these spellings names Taken.txt. All three
    // calls must refuse to touch it.
    EXPECT_EQ(kind_of(host.copy_file_new(tmp / "src.txt", tmp / "TAKEN.txt")), ErrKind::AlreadyExists);
    EXPECT_EQ(kind_of(host.rename_new(tmp / "src.txt", tmp / "taken.TXT")), ErrKind::AlreadyExists);
    EXPECT_EQ(kind_of(host.link_file(tmp / "src.txt", tmp / "TAKEN.TXT")), ErrKind::AlreadyExists);
    EXPECT_EQ(host.read_file(tmp / "Taken.txt").value_or(""), "player");
    // A second name is the same file.
    ASSERT_TRUE(host.link_file(tmp / "src.txt", tmp / "second.txt"));
    // A hard link is the same file under a second name, so both names report one id.
    EXPECT_EQ(host.metadata(tmp / "second.txt")->id, host.metadata(tmp / "src.txt")->id);
    EXPECT_EQ(host.read_file(tmp / "second.txt").value_or(""), "new");
    ASSERT_TRUE(host.copy_file_new(tmp / "src.txt", tmp / "copy.txt"));
    ASSERT_TRUE(host.rename_new(tmp / "src.txt", tmp / "moved.txt"));
    EXPECT_EQ(host.read_file(tmp / "copy.txt").value_or(""), "new");
    EXPECT_EQ(host.read_file(tmp / "moved.txt").value_or(""), "new");
    // rename_new moves the file rather than copying it.
    EXPECT_FALSE(host.exists(tmp / "src.txt"));
}

TEST_F(Files, RemoveTreeRefusesAFileAndTakesReadOnlyOnes) {
    ASSERT_TRUE(host.write_file(tmp / "solo.txt", "keep"));
    EXPECT_FALSE(host.remove_tree(tmp / "solo.txt"));
    EXPECT_EQ(host.read_file(tmp / "solo.txt").value(), "keep");

    ASSERT_TRUE(host.create_dirs(tmp / "tree\\a"));
    ASSERT_TRUE(host.write_file(tmp / "tree\\a\\ro.txt", "x"));
    // The read-only attribute has to be cleared or ignored by remove_tree, or the delete would be
    // refused.
    ASSERT_TRUE(::SetFileAttributesW(win::widen(tmp / "tree\\a\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(host.remove_tree(tmp / "tree"));
    EXPECT_FALSE(host.exists(tmp / "tree"));
}

TEST_F(Files, RemoveTreeGoesOnPastAFileHeldOpenAndReportsIt) {
    ASSERT_TRUE(host.create_dirs(tmp / "tree\\held"));
    ASSERT_TRUE(host.create_dirs(tmp / "tree\\free"));
    ASSERT_TRUE(host.write_file(tmp / "tree\\held\\open.log", "busy"));
    ASSERT_TRUE(host.write_file(tmp / "tree\\free\\a.txt", "x"));
    ASSERT_TRUE(host.write_file(tmp / "tree\\z.txt", "x"));
    // Held without delete sharing, as a running game holds its log.
    win::Handle held(::CreateFileW(win::widen(tmp / "tree\\held\\open.log").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);

    // remove_tree reports failure but does not stop at the held file. It still removes the free
    // folder and z.txt, as checked below.
    auto r = host.remove_tree(tmp / "tree");
    ASSERT_FALSE(r);
    EXPECT_TRUE(host.exists(tmp / "tree\\held\\open.log"));
    EXPECT_FALSE(host.exists(tmp / "tree\\free"));
    EXPECT_FALSE(host.exists(tmp / "tree\\z.txt"));

    held.reset();
    // Once the handle is closed, the leftover tree removes cleanly.
    EXPECT_TRUE(host.remove_tree(tmp / "tree"));
}

TEST_F(Files, HiddenSystemFileIsOverwritten) {
    ASSERT_TRUE(host.write_file(tmp / "hidden.ini", "old and long"));
    ASSERT_TRUE(
        ::SetFileAttributesW(win::widen(tmp / "hidden.ini").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    // A plain create-always open of a hidden system file is refused by the system unless those
    // attributes are asked for again. The write must still succeed.
    ASSERT_TRUE(host.write_file(tmp / "hidden.ini", "new"));
    EXPECT_EQ(host.read_file(tmp / "hidden.ini").value(), "new");
}

TEST_F(Files, ModifiedTimeIsUnixNanoseconds) {
    ASSERT_TRUE(host.write_file(tmp / "t.txt", "x"));
    // 2024-05-01 10:10:10.5 UTC in 100 ns units since 1601.
    const std::uint64_t ticks = 133590318105000000ull;
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    {
        win::Handle h(::CreateFileW(win::widen(tmp / "t.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(h);
        ASSERT_TRUE(::SetFileTime(h.get(), nullptr, nullptr, &ft));
    }
    // The value is the 1601-based tick count minus the well-known offset of 116444736000000000
    // ticks, times 100. For these ticks that gives 17145582105000000 × 100 = 1714558210500000000
    // ns. Listing and metadata must agree.
    EXPECT_EQ(host.metadata(tmp / "t.txt")->modified_ns, 1714558210500000000ll);
    auto list = host.list_dir(tmp.path());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().meta.modified_ns, 1714558210500000000ll);
}

TEST_F(Files, NativePathsAreThePathTextItself) {
    const std::string p = tmp / "ñ 🎮.txt";
    auto native = host.to_native(p);
    ASSERT_TRUE(native);
    EXPECT_EQ(host.from_native(*native), p);
}

TEST_F(Files, DriveRootIsAFolder) {
    // Takes the drive letter, colon and backslash of the temporary folder. The assertion below
    // checks it really is a drive root.
    const std::string root = tmp.path().substr(0, 3);  // "C:\\"
    ASSERT_EQ(root.substr(1), ":\\");
    EXPECT_TRUE(host.exists(root));
    auto meta = host.metadata(root);
    ASSERT_TRUE(meta) << meta.error().text();
    EXPECT_TRUE(meta->is_dir);
    auto list = host.list_dir(root);
    ASSERT_TRUE(list) << list.error().text();
    EXPECT_FALSE(list->empty());
}

TEST_F(Files, LinksAreSeenAndNeverFollowedByRemoval) {
    ASSERT_TRUE(host.create_dirs(tmp / "target"));
    ASSERT_TRUE(host.write_file(tmp / "target\\precious.txt", "keep"));
    ASSERT_TRUE(host.create_dirs(tmp / "tree"));
    ::CreateSymbolicLinkW(win::widen(tmp / "tree\\link").c_str(), win::widen(tmp / "target").c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    // If the system made no link, the test stops here as a known gap instead of failing.
    if (::GetFileAttributesW(win::widen(tmp / "tree\\link").c_str()) == INVALID_FILE_ATTRIBUTES)
        TOLV_KNOWN_GAP("CreateSymbolicLinkW creates no link (Wine reports success and makes nothing)");

    auto meta = host.symlink_metadata(tmp / "tree\\link");
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->is_link);
    // symlink_metadata describes the link itself. metadata follows the link to the folder.
    EXPECT_FALSE(meta->is_dir);
    EXPECT_TRUE(host.metadata(tmp / "tree\\link")->is_dir);
    auto list = host.list_dir(tmp / "tree");
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE(list->front().meta.is_link);

    // remove_tree must delete the link without entering it, so the target's file stays.
    ASSERT_TRUE(host.remove_tree(tmp / "tree"));
    EXPECT_EQ(host.read_file(tmp / "target\\precious.txt").value(), "keep");
}

// The mod lock: the file is made when missing; while it is held no other
// handle gets it, and once it goes another taker gets it.
TEST_F(Files, FileLockExcludesEveryOtherHandleUntilItGoes) {
    const std::string path = tmp / "mods.lock";
    auto try_other_handle = [&] {
        // Opened with full sharing, so only the byte-range lock can refuse this handle.
        win::Handle h(::CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h) return false;
        OVERLAPPED ov{};
        // Locks the first byte without waiting, then unlocks it at once so the probe leaves
        // nothing held.
        if (!::LockFileEx(h.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) return false;
        ::UnlockFileEx(h.get(), 0, 1, 0, &ov);
        return true;
    };
    auto held = host.lock_file(path);
    ASSERT_TRUE(held);
    EXPECT_TRUE(host.metadata(path));
    EXPECT_FALSE(try_other_handle());
    // Dropping the lock object releases the lock for every other handle.
    held->reset();
    EXPECT_TRUE(try_other_handle());

    // A second taker in this process waits for the first, then holds it;
    // one that will not wait is told at once that it is held.
    held = host.lock_file(path);
    ASSERT_TRUE(held);
    auto tried = host.try_lock_file(path);
    ASSERT_TRUE(tried) << tried.error().text();
    // When the lock is held, try_lock_file succeeds but gives back a null lock. This is not an
    // error.
    EXPECT_EQ(*tried, nullptr);
    // This thread blocks in lock_file until the main thread releases its lock below.
    std::thread second([&] {
        auto mine = host.lock_file(path);
        EXPECT_TRUE(mine);
    });
    held->reset();
    second.join();
    // The thread's lock was a local that ended with the thread, so after join the lock is free
    // again.
    EXPECT_TRUE(try_other_handle());
    tried = host.try_lock_file(path);
    ASSERT_TRUE(tried);
    EXPECT_NE(*tried, nullptr);
    EXPECT_FALSE(try_other_handle());
}

// A pipe or a device, named directly or through a link, is neither file
// nor folder (a pipe answers as a file would): reading, writing or locking
// it is refused, and a stored file found there is set aside as damaged, as on the
// emulated machine.
class NoFiles : public Files {
protected:
    void SetUp() override {
        // Every open by a client takes one instance of the pipe.
        for (int i = 0; i < 16; ++i) {
            // The instances are kept in `instances` for the whole test and are never connected, so
            // the pipe name stays present throughout.
            instances.emplace_back(::CreateNamedPipeW(win::widen(pipe).c_str(), PIPE_ACCESS_DUPLEX,
                                                      PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
                                                      4096, 0, nullptr));
            ASSERT_TRUE(instances.back()) << win::last_error().text();
        }
    }

    // `link` says whether the path itself is expected to be a link.
    void expect_no_file(const std::string& path, bool link) {
        SCOPED_TRACE(path);
        auto meta = host.metadata(path);
        ASSERT_TRUE(meta) << meta.error().text();
        EXPECT_FALSE(meta->is_file);
        EXPECT_FALSE(meta->is_dir);
        auto entry = host.symlink_metadata(path);
        ASSERT_TRUE(entry) << entry.error().text();
        EXPECT_EQ(entry->is_link, link);
        EXPECT_FALSE(entry->is_file);
        EXPECT_FALSE(host.open_read(path));
        EXPECT_FALSE(host.write_file(path, "x"));
        EXPECT_FALSE(host.create_file(path));
        EXPECT_FALSE(host.lock_file(path));
        EXPECT_FALSE(host.try_lock_file(path));
        // A stored file at such a path must come back marked damaged, with this exact reason text.
        const auto stored = json::read_stored(host, path, json::Bounds{1024, 4});
        EXPECT_EQ(stored.state, json::StoredText::State::Damaged);
        EXPECT_EQ(stored.reason, "no es un archivo sino una tubería o un dispositivo");
    }

    // A unique name avoids meeting a pipe that already exists under the same name.
    const std::string pipe = "\\\\.\\pipe\\" + unique_name();
    // The second target is the system's NUL device rather than a pipe.
    const std::string targets[2] = {pipe, "\\\\.\\NUL"};
    std::vector<win::Handle> instances;
};

TEST_F(NoFiles, APipeOrADeviceIsNoFile) {
    for (const auto& target : targets) expect_no_file(target, false);
}

TEST_F(NoFiles, ALinkToAPipeOrADeviceIsNoFile) {
    for (std::size_t i = 0; i < std::size(targets); ++i) {
        const std::string link = tmp / ("link " + std::to_string(i));
        ::CreateSymbolicLinkW(win::widen(link).c_str(), win::widen(targets[i]).c_str(),
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        // If no link was made, the rest of the test is skipped as a known gap.
        if (!host.symlink_metadata(link))
            TOLV_KNOWN_GAP("CreateSymbolicLinkW creates no link (Wine reports success and makes nothing)");
        expect_no_file(link, true);
    }
}

}  // namespace
}  // namespace tolv::host::wintest
