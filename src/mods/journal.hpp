#pragma once
// The record of a mod command that is changing FiveM's data folder, kept in
// ".tolvanique\journal.json" from before its first change until it is done,
// so a launcher killed half way leaves enough on disk to put things right:
//
// - an install lists every file it is about to place and whether something
//   stood there. Until the manifest records the mod, the next mod command
//   rolls it back: what stood there comes back from the backup folder (a
//   saved copy only ever lands there whole, before the file is replaced),
//   files that were new are deleted, the folders the install made go.
//   Placing by copy or by move, and a download streamed into the scratch
//   folder, all fit this: only the final paths and the backups count.
// - taking a mod's files back (an uninstall, or a reinstall's first step)
//   lists its steps and the manifest as it will be. Those steps can be done
//   again without harm until the backup folder is removed, which comes
//   last, so the next mod command simply finishes the work.
//
// Either way a copy onto a file goes beside it first and is renamed over
// it (copy_beside), so a failed or killed one leaves that file as it was.
// A saved copy goes back the same way, as a second name of the saved copy
// where both lie on one volume: that needs no room, so a full disk never
// stops an undo there.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.hpp"
#include "mods/records.hpp"
#include "util/result.hpp"

namespace tolv::mods {

std::string journal_path(std::string_view app);

struct PlannedFile {
    std::string rel;
    bool existed = false;  // something stood at rel before the install
};

struct InstallJournal {
    std::string id;
    std::string dest;
    std::vector<PlannedFile> files;  // in placing order
    std::vector<std::string> dirs;   // folders (rel) the install may create, outermost first
};

// One step of taking an installed mod's files back.
struct UndoStep {
    enum class Kind {
        Restore,  // copy the saved copy of rel back over it
        Delete,   // the mod added rel: delete it
        HandOn,   // a later mod replaced rel again: its saved copy becomes ours
        Drop,     // a later mod replaced rel again, nothing stood there first
    };
    Kind kind = Kind::Delete;
    std::string rel;          // Restore, Delete, HandOn: the file of the mod being removed
    std::size_t mod = 0;      // HandOn, Drop: the later mod's index in `mods`
    std::size_t file = 0;     // HandOn, Drop: its file's index
    bool was = false;         // HandOn: that file's backed_up before the step
};

struct RemovalJournal {
    std::string id;                 // the mod taken out; its backup folder goes at the end
    std::string dest;               // its destination, which every rel of its steps lies in
    std::vector<UndoStep> steps;
    std::vector<InstalledMod> mods; // the manifest once the mod is out
    bool keep_backups = false;      // the backup folder must stay (a record we do not act on)
    // Another record's id differs from this one only in case: the backup
    // folder is theirs too, and goes to the kept folder whole at the end.
    bool shared_backups = false;
};

// What a removal did.
struct RemovalOutcome {
    // Replaced files whose saved copy was missing (or no file): they stay
    // as the mod left them.
    std::size_t not_restored = 0;
    std::optional<std::string> kept;  // where a shared backup folder went
};

// Writes the journal (whole, through a temporary file). The error is the
// system's text.
Result<void> write_journal(host::Host& host, std::string_view app, const InstallJournal& j);
Result<void> write_journal(host::Host& host, std::string_view app, const RemovalJournal& j);
void clear_journal(host::Host& host, std::string_view app);

// Plans taking `mods[index]` out of the manifest and off the disk. A file a
// later mod replaced again stays; that mod inherits what was saved for it.
RemovalJournal plan_removal(host::Host& host, std::string_view app, std::vector<InstalledMod> mods,
                            std::size_t index);
// Does a planned removal: the steps (those that free room first), the
// manifest, the backup folder, then the journal goes. A saved copy that
// cannot be put back or handed on (a full disk where it must be copied
// from another volume) fails it whole, with a text that names the file,
// the system's error and where the original lies: nothing is recorded, the
// backup folder stays, and so does the journal, as on a manifest that
// cannot be saved, so the next mod command finishes the work.
Result<RemovalOutcome> carry_out(host::Host& host, std::string_view app, RemovalJournal j);

// Moves the backup folder of `id` whole to the first free of kept\<id>,
// kept\<id> (2), ... (saved copies that no record owns any more); answers
// where it went, or the system's error text (the folder then stays).
Result<std::string> set_backups_aside(host::Host& host, std::string_view app, std::string_view id);

// Copies `from` onto `to` through a name beside `to` that is then renamed
// over it: `to` is either as it was or the whole copy, also on a full disk.
// Copies that may run side by side in one folder take different slots
// (below kCopySlots); a part a kill left there is removed by the next mod
// command, which knows every folder its journal names.
inline constexpr std::size_t kCopySlots = 8;
host::HStatus copy_beside(host::Host& host, std::string_view from, std::string_view to, std::size_t slot = 0);

// A rollback that could not be done. `told` names the file and why ("No se
// pudo restaurar <rel>: <e>. Tu archivo original sigue guardado en <bak>.",
// or for a file the install added "No se pudo quitar <rel>: <e>."), for the
// answer of the install that failed; empty when every file is back and only
// the backup folder stayed. `text`, the recovery's, is that sentence on a
// full disk, since room made mends it, and the system's text otherwise.
struct RollbackFailure {
    std::string text;
    bool no_space = false;
    std::string told;
};

// Rolls back an install that has not reached its manifest record: what it
// added goes, then what stood there comes back from the backup folder, then
// the backup folder and the listed folders (when empty) go.
std::expected<void, RollbackFailure> roll_back_install(host::Host& host, std::string_view app,
                                                       const InstallJournal& j);

// The data folder's mod lock (".tolvanique\mods.lock"): one mod command at a
// time per FiveM folder, whichever thread or process runs it (the window's
// pool, tolvanique-invoke). Waits while another holds it; the caller keeps
// it for the whole command.
Result<std::unique_ptr<host::FileLock>> lock_mod_folder(host::Host& host, std::string_view app);

// At start-up, when FiveM's data folder is there: under the mod lock, what
// a killed mod command left is put right. A failure waits for the next mod
// command.
void finish_interrupted_at_start(host::Host& host);

// What a mod command killed half way left behind, put right before anything
// else runs: an unfinished install rolled back, an unfinished removal
// finished, the scratch folders emptied. A journal that is damaged (too
// large, too deep, not JSON, or not one this launcher wrote) is set aside as
// "journal.damaged-<stamp>.json" and nothing is touched for it.
//
// Fails when the player must be told: a damaged journal (the error names
// where it went), a removal that cannot be finished yet (it stays for the
// next try), or a rollback that cannot be done. A rollback stopped by a
// full disk keeps its journal, and the error names the file and where its
// original lies: room made mends it. With GiveUp::Yes any other rollback
// that cannot be done ends there: its saved originals move to the kept
// folder (the error names it) and the journal goes, so the next commands
// run; with GiveUp::No the journal stays for the next try.
//
// A removal finished here is told through `finished`: an uninstall that
// failed earlier answers for it when it is asked again.
enum class GiveUp { No, Yes };
struct FinishedRemoval {
    std::string id;
    bool shared_backups = false;
    RemovalOutcome outcome;
};
Result<void> finish_interrupted(host::Host& host, std::string_view app, GiveUp give_up = GiveUp::Yes,
                                std::optional<FinishedRemoval>* finished = nullptr);

}  // namespace tolv::mods
