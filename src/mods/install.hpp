#pragma once
// Catalogue installs and every mod's file installer and uninstaller: files
// placed in FiveM.app\<dest> with a saved copy of each replaced file,
// rollback on failure, and the manifest kept in step.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "mods/download.hpp"
#include "mods/extract.hpp"
#include "mods/records.hpp"
#include "util/result.hpp"

namespace tolv::mods {

// The catalogue install's scratch folder: the archive is downloaded into it
// and unpacked into its sub-folder "unpacked".
std::string install_scratch_dir(std::string_view app);

// The answer of a mod command that could not first put right what a killed
// one left behind.
std::string interrupted_text(std::string_view e);

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// `expected` equals the lower-case hex digest with ASCII case ignored.
bool sha256_matches(std::string_view expected, std::string_view hex);

// Where install_mod's download goes, made ready before it starts. With a
// data folder, an allowed destination and FiveM closed, what a killed mod
// command left is put right first and the body streams to a file in the
// scratch folder; otherwise the answer will be an error whatever arrives,
// and the body is only hashed.
struct ArchiveTarget {
    std::optional<std::string> app;       // FiveM's data folder as found now
    bool fivem_running = false;           // FiveM ran: nothing was touched
    std::string path;                     // the archive's file; empty when the body is not kept
    std::unique_ptr<host::WriteFile> file;
    std::optional<std::string> deferred;  // answered once the checks that come before it pass
    std::unique_ptr<host::FileLock> lock;  // the mod lock, held from here to the end of the install
};
ArchiveTarget prepare_archive_target(host::Host& host, const InstallReq& req);

struct DownloadedArchive {
    std::optional<std::string> app;
    bool fivem_running = false;
    std::string path;  // empty when the body was not kept
    std::array<std::uint8_t, 32> sha256{};
    std::optional<std::string> deferred;
    std::unique_ptr<host::FileLock> lock;
};

// The download half: "No se pudo descargar: ...", "Descarga fallida (HTTP n).",
// or the client's own text when the body cannot be read (the system's when
// it cannot be written). A download that fails leaves nothing in the
// scratch folder.
Result<DownloadedArchive> download_archive(host::Host& host, std::string_view url, ArchiveTarget target,
                                           const DownloadLimits& limits = {});

// The blocking half of install_mod: the checks after the download, then
// unpacking the downloaded file and installing.
Result<std::string> install_downloaded_mod(host::Host& host, const InstallReq& req, const DownloadedArchive& archive,
                                           const ExtractLimits& limits = {});
// The same for an archive held in memory.
Result<std::string> install_downloaded_mod(host::Host& host, const InstallReq& req, std::string_view archive,
                                           const ExtractLimits& limits = {});

// How the files under a source folder reach FiveM.app.
enum class Placing {
    Copy,  // a folder of the player's: read, never changed
    Move,  // a scratch folder of ours: each file is renamed into place, or
           // copied where the two lie on different volumes
};

struct ModSource {
    std::string root;
    Placing placing = Placing::Copy;
    // The walk of root, when the caller has made it already.
    std::optional<FileTree> tree;
};

// Places every file under the source into app\dest with backups, replacing
// an earlier install of `id`, and records the mod. Answers the number of
// files installed. On a failure while placing, or when the manifest cannot
// be saved, what it placed is undone. Before the first change the plan is
// in the journal, so a kill at any point is undone by the next mod command.
Result<std::uint64_t> install_mod_files(host::Host& host, std::string_view app, const ModSource& source,
                                        std::string_view dest, std::string_view id, std::string_view name,
                                        std::string_view version);

Result<std::string> uninstall_mod(host::Host& host, std::string_view id);

}  // namespace tolv::mods
