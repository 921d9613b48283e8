#pragma once
// Unpacking a ZIP archive into a folder, and listing every file under a folder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "util/result.hpp"
#include "zip/zip.hpp"

namespace tolv::mods {

// Zip-bomb guard: archives over these bounds are refused before anything is
// written.
struct ExtractLimits {
    std::uint64_t max_entries = 200'000;
    std::uint64_t max_total_bytes = std::uint64_t{8} << 30;  // 8 GiB
};

// The entry name is safe to write under a destination folder: no NUL, no
// drive, UNC or root prefix, and no ".." that climbs above the start.
bool is_safe_entry_name(std::string_view name);

// Writes every entry with a safe name under `dest` ("." and ".." resolved
// lexically). Fails with "ZIP inválido: {e}" when the archive does not open,
// with the reader's or the system's text when an entry cannot be written.
// Entries are written on several threads when the archive allows it; what
// was written before a failure stays.
Result<void> extract_zip(host::Host& host, zip::Source& archive, std::string_view dest,
                         const ExtractLimits& limits = {});
Result<void> extract_zip(host::Host& host, std::string_view bytes, std::string_view dest,
                         const ExtractLimits& limits = {});

// Every non-folder under `root`, depth first in listing order, each as root
// joined with its relative path. Unreadable folders contribute nothing; a
// link to a folder is entered unless the walk has been in that folder.
std::vector<std::string> collect_files(host::Host& host, std::string_view root);

// The same walk, with the folders it went through (links to folders among
// them, and also apart).
struct FileTree {
    std::vector<std::string> files;    // as collect_files gives them
    std::vector<std::string> folders;  // in walk order
    std::vector<std::string> links;    // folders that are links
    // Why the tree cannot be installed as it stands, for the player: names
    // that are no valid text (each named, escaped), or a walk cut short by
    // its bounds.
    std::optional<std::string> refused;
};
FileTree walk_tree(host::Host& host, std::string_view root);

// A host file as a ZIP source (random access, usable from several threads).
class HostFileSource final : public zip::Source {
public:
    explicit HostFileSource(std::unique_ptr<host::ReadFile> f) : f_(std::move(f)), size_(f_->size()) {}
    std::uint64_t size() const override { return size_; }
    Result<void> read_exact(std::uint64_t offset, void* buf, std::size_t n) override;

private:
    std::unique_ptr<host::ReadFile> f_;
    std::uint64_t size_;
};

}  // namespace tolv::mods
