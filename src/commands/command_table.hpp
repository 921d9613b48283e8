#pragma once
// The command table: one row per page command, with its class and body.
// Bodies read their arguments in table order through `Args` (which gives the
// dispatcher's exact invalid-argument texts) and hand blocking work to the
// pool through `Call::blocking`.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "commands/app_context.hpp"
#include "commands/dispatch.hpp"

namespace tolv::commands {

enum class CommandClass { Sync, Async, AsyncPool };

// Whether a command's work changes the player's files. Such work passes the
// work gate (work_gate.hpp): an update's install waits for it, and refuses
// it from then on.
enum class Effect { Other, ChangesFiles };

// Reads one command's arguments. Every failure is the complete
// invalid-arguments text: "invalid args `{key}` for command `{name}`: {reason}".
class Args {
public:
    // `args` absent means the call carried a raw bytes payload.
    Args(std::string_view command, std::optional<nlohmann::json> args);

    const std::string& command() const { return command_; }

    Result<std::string> text(std::string_view key) const;
    // Absent or null: no value.
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    // An integer 0 to 65535.
    Result<std::uint16_t> port(std::string_view key) const;
    // Absent or null: no value; otherwise as `port`.
    Result<std::optional<std::uint16_t>> opt_port(std::string_view key) const;
    Result<std::vector<std::string>> text_list(std::string_view key) const;
    // Members in ascending byte order of their names.
    Result<std::map<std::string, std::string>> text_map(std::string_view key) const;
    // An object that must hold each of `members` as a string (InstallReq).
    // Other members are ignored.
    Result<std::map<std::string, std::string>> string_record(std::string_view key,
                                                             std::initializer_list<std::string_view> members) const;

    // The value under `key` as sent, for arguments of more than one form;
    // fails like every required argument when it is absent.
    Result<const nlohmann::json*> raw(std::string_view key) const { return required(key); }

    // The complete invalid-arguments text for `key` with `reason`.
    std::string invalid(std::string_view key, std::string_view reason) const;

private:
    // The value under `key`; nullptr when the key is absent. Fails only for a
    // bytes payload.
    Result<const nlohmann::json*> lookup(std::string_view key) const;
    Result<const nlohmann::json*> required(std::string_view key) const;

    std::string command_;
    std::optional<nlohmann::json> args_;
};

namespace detail {
class ThreadPool;
}

class Call {
public:
    // Without a pool, blocking parts run on a thread of their own (tests that
    // call a body directly).
    Call(AppContext& context, const Args& arguments, detail::ThreadPool* blocking_pool = nullptr)
        : ctx(context), args(arguments), pool_(blocking_pool) {}
    AppContext& ctx;
    const Args& args;

    // Runs `fn` on the blocking pool and waits for it. An exception escaping
    // `fn` is the "blocking part failed" case: the error is the runtime's
    // description of the failed task, and the body answers its fallback.
    template <class F>
    auto blocking(F&& fn) -> Result<std::invoke_result_t<F&>> {
        using T = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<T>) {
            auto err = run_blocking([&] { fn(); });
            if (err) return fail(*err);
            return {};
        } else {
            std::optional<T> out;
            auto err = run_blocking([&] { out.emplace(fn()); });
            if (err) return fail(*err);
            return std::move(*out);
        }
    }

private:
    // Returns the failure description when the job threw.
    std::optional<std::string> run_blocking(std::function<void()> job);
    detail::ThreadPool* pool_;
};

using Body = std::function<Result<Json>(Call&)>;

struct CommandDef {
    std::string_view name;
    CommandClass cls;
    Body body;
    Effect effect = Effect::Other;
};

using CommandTable = std::vector<CommandDef>;

// Each group of commands adds its rows (src/commands/commands_<group>.cpp).
void add_game_commands(CommandTable& t);     // detection and process control
void add_shell_commands(CommandTable& t);    // set_close_to_tray, backup_read, backup_write
void add_repair_commands(CommandTable& t);   // caches, crash diagnosis, network test
void add_mod_commands(CommandTable& t);      // mod manager
void add_tuning_commands(CommandTable& t);   // hardware, graphics, game mode
void add_account_commands(CommandTable& t);  // sign-in, session, captures, sharing, presence

CommandTable build_command_table();

// Command names are 6 to 22 bytes long; any other length is never a command.
inline constexpr std::size_t kMinCommandName = 6;
inline constexpr std::size_t kMaxCommandName = 22;

}  // namespace tolv::commands
