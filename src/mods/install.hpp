#pragma once
// Catalogue installs and every mod's file installer and uninstaller: copies
// into FiveM.app\<dest> with a saved copy of each replaced file, rollback on
// failure, and the manifest kept in step.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "mods/download.hpp"
#include "mods/extract.hpp"
#include "mods/records.hpp"
#include "util/result.hpp"

namespace tolv::mods {

std::string install_scratch_dir(std::string_view app);

// The answer of a mod command that could not first put right what a killed
// one left behind.
std::string interrupted_text(std::string_view e);

std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// `expected` equals the lower-case hex digest with ASCII case ignored.
bool sha256_matches(std::string_view expected, std::string_view hex);

// The blocking half of install_mod: the checks after the download, then
// unpacking and installing. `digest` is the archive's SHA-256 when the
// caller already has it (hashed while downloading).
Result<std::string> install_downloaded_mod(host::Host& host, const InstallReq& req, std::string_view archive,
                                           const std::array<std::uint8_t, 32>* digest = nullptr,
                                           const ExtractLimits& limits = {});

// The download half: "No se pudo descargar: ...", "Descarga fallida (HTTP n).",
// or the client's own text when the body cannot be read.
Result<Downloaded> download_archive(std::string_view url, const DownloadLimits& limits = {});

// Copies every file under `source_root` into app\dest with backups, replacing
// an earlier install of `id`, and records the mod. Answers the number of
// files installed. On a failure while copying, or when the manifest cannot
// be saved, its own copies are undone. Before the first change the plan is
// in the journal, so a kill at any point is undone by the next mod command.
Result<std::uint64_t> install_mod_files(host::Host& host, std::string_view app, std::string_view source_root,
                                        std::string_view dest, std::string_view id, std::string_view name,
                                        std::string_view version);

Result<std::string> uninstall_mod(host::Host& host, std::string_view id);

}  // namespace tolv::mods
