#pragma once
// The command table: one row per page command, with its class and body.
// Bodies read their arguments in table order through `Args` (which gives the
// dispatcher's exact invalid-argument texts) and hand blocking work to the
// pool through `Call::blocking`.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context.hpp"
#include "lib/dispatch.hpp"

namespace tolv::lib {

enum class CommandClass { Sync, Async, AsyncPool };

class Args {
public:
    Args(std::string_view command, const std::optional<nlohmann::json>& args);
    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::uint16_t> port(std::string_view key) const;
    Result<std::vector<std::string>> text_list(std::string_view key) const;
    // Members in ascending byte order of their names.
    Result<std::map<std::string, std::string>> text_map(std::string_view key) const;
    // An object that must hold each of `members` as a string (InstallReq).
    Result<std::map<std::string, std::string>> string_record(std::string_view key,
                                                             std::initializer_list<std::string_view> members) const;

private:
    std::string command_;
    const std::optional<nlohmann::json>& args_;
};

class Call {
public:
    Call(AppContext& ctx, const Args& args) : ctx(ctx), args(args) {}
    AppContext& ctx;
    const Args& args;

    // Runs `fn` on the blocking pool and waits for it. An exception escaping
    // `fn` is the "blocking part failed" case: the error is the runtime's
    // description of the failed task, and the body answers its fallback.
    template <class F>
    auto blocking(F&& fn) -> Result<decltype(fn())> {
        using T = decltype(fn());
        std::optional<T> out;
        auto err = run_blocking([&] { out.emplace(fn()); });
        if (err) return fail(*err);
        return std::move(*out);
    }

private:
    // Returns the failure description when the job threw.
    std::optional<std::string> run_blocking(std::function<void()> job);
};

using Body = std::function<Result<Json>(Call&)>;

struct CommandDef {
    std::string_view name;
    CommandClass cls;
    Body body;
};

using CommandTable = std::vector<CommandDef>;

// Each group of commands adds its rows (src/lib/commands_<group>.cpp).
void add_game_commands(CommandTable& t);     // detection and process control
void add_shell_commands(CommandTable& t);    // set_close_to_tray, backup_read, backup_write
void add_repair_commands(CommandTable& t);   // caches, crash diagnosis, network test
void add_mod_commands(CommandTable& t);      // mod manager
void add_tuning_commands(CommandTable& t);   // hardware, graphics, game mode
void add_account_commands(CommandTable& t);  // sign-in, session, captures, sharing, presence

CommandTable build_command_table();

}  // namespace tolv::lib
