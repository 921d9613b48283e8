// The cache, crash and network rows through the real dispatcher: argument
// reading, classes and the answers' JSON as the page receives them.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "commands/app_context.hpp"
#include "commands/dispatch.hpp"
#include "dispatch_support.hpp"
#include "support/temp_root.hpp"

namespace tolv::commands {
namespace {

constexpr const char* kApp = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";

// call on CommandFixture returns the answer as JSON text holding "ok" or "err". ok() parses it,
// fails the test when "ok" is missing, and returns that member, or an empty Json when it is
// absent.
class RepairCommands : public test::CommandFixture {
protected:
    Json ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto j = Json::parse(call(name, std::move(args)));
        EXPECT_TRUE(j.contains("ok")) << j.dump();
        return j.value("ok", Json());
    }
};

// With no app folder every row still answers. The scan lists seven entries, all absent at zero
// bytes; the sizes are 0; the paths are null; and the crash report is null apart from app_found
// false and an empty hint list. Only repair_fivem answers with an error.
TEST_F(RepairCommands, WithoutADataFolder) {
    Json scan = ok("scan_cache");
    ASSERT_EQ(scan.size(), 7u);
    EXPECT_EQ(scan[0].dump(),
              R"J({"key":"server_cache_priv","label":"Caché de servidores (privada)","bytes":0,"exists":false,"tier":"rapido"})J");
    EXPECT_EQ(call("fivem_size"), R"({"ok":0})");
    EXPECT_EQ(call("clean_cache", {{"keys", {"logs"}}}), R"({"ok":0})");
    EXPECT_EQ(call("repair_fivem"),
              R"({"err":"No encontramos tu instalación de FiveM. Instálalo desde la pestaña Instalar."})");
    EXPECT_EQ(call("crashes_dir"), R"({"ok":null})");
    EXPECT_EQ(call("diagnose_crash"),
              R"({"ok":{"app_found":false,"crashes_dir":null,"logs_dir":null,"latest_crash_name":null,)"
              R"("latest_crash_time":null,"module":null,"module_offset":null,"exc_code":null,"log_name":null,)"
              R"("log_tail":null,"log_hints":[]}})");
}

TEST_F(RepairCommands, WithADataFolder) {
    // The log line "^2hola" comes back as "hola" in log_tail, with the leading caret code
    // stripped.
    t.write(std::string(kApp) + "\\logs\\CitizenFX_log_1.log", "^2hola\n");
    t.write(std::string(kApp) + "\\data\\cache\\subprocess\\x.bin", "12345");
    EXPECT_EQ(call("crashes_dir"), R"({"ok":"C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app\\crashes"})");
    Json report = ok("diagnose_crash");
    EXPECT_EQ(report["app_found"], true);
    EXPECT_EQ(report["log_tail"], "hola");
    // Entry 4 of the scan sees the 5 bytes of x.bin. fivem_size is 12: the 7-byte log plus those 5
    // bytes.
    EXPECT_EQ(ok("scan_cache")[4]["bytes"], 5);
    EXPECT_EQ(call("fivem_size"), R"({"ok":12})");
    // A key listed twice is counted once, giving 5 and not 10.
    EXPECT_EQ(call("clean_cache", {{"keys", {"cache_subprocess", "cache_subprocess"}}}), R"({"ok":5})");
    EXPECT_EQ(call("repair_fivem"),
              R"({"ok":"Tu FiveM ya estaba limpio. Si el error persiste, reinstálalo desde la pestaña Instalar FiveM."})");

    // Once tasklist lists the game's process, both clean_cache, even with an empty key list, and
    // repair_fivem refuse with their close-the-game errors.
    t.logging_tool("tasklist", "\"FiveM.exe\",\"1\"\r\n");
    EXPECT_EQ(call("clean_cache", {{"keys", Json::array()}}), R"({"err":"Cierra FiveM antes de limpiar la caché."})");
    EXPECT_EQ(call("repair_fivem"), R"({"err":"Cierra FiveM por completo antes de repararlo."})");
}

TEST_F(RepairCommands, ArgumentErrors) {
    EXPECT_EQ(call("clean_cache"),
              R"({"err":"invalid args `keys` for command `clean_cache`: command clean_cache missing required key keys"})");
    // A string where a list is expected fails with the keys prefix.
    EXPECT_EQ(call("clean_cache", {{"keys", "logs"}}).rfind(R"({"err":"invalid args `keys` for command `clean_cache`: )", 0), 0u);
    EXPECT_EQ(call("ping_server", {{"port", 1}}),
              R"({"err":"invalid args `host` for command `ping_server`: command ping_server missing required key host"})");
    // 70000 and -1 fall outside the port range, "35120" is a string and 1.5 is a float. Each fails
    // on port.
    for (const auto& bad : {nlohmann::json(70000), nlohmann::json(-1), nlohmann::json("35120"), nlohmann::json(1.5)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_EQ(call("ping_server", {{"host", "127.0.0.1"}, {"port", bad}})
                      .rfind(R"({"err":"invalid args `port` for command `ping_server`: )", 0),
                  0u);
    }
}

TEST_F(RepairCommands, PingPortIsOptional) {
    // Absent or null, the port is the game server's default. A name the
    // resolver refuses outright (it holds a NUL) ends the test before any
    // connection: nothing goes to the default port, where a real game server
    // or the demo may listen, and the record still names the port.
    const std::string unresolvable("127.0.0.1\0", 10);
    for (const auto& args :
         {nlohmann::json{{"host", unresolvable}}, nlohmann::json{{"host", unresolvable}, {"port", nullptr}}}) {
        SCOPED_TRACE(args.dump());
        Json r = ok("ping_server", args);
        // The record echoes the host as given and reports the default port 35120, no resolved
        // address, nothing sent and a DNS error.
        EXPECT_EQ(r["host"], unresolvable);
        EXPECT_EQ(r["port"], 35120);
        EXPECT_EQ(r["resolved_ip"], nullptr);
        EXPECT_EQ(r["sent"], 0);
        EXPECT_TRUE(r["error"].get<std::string>().starts_with("DNS falló: ")) << r["error"];
    }
    // A given port is used, here a real listener.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Binding to port 0, left by the zero initialisation, lets the system pick a free loopback
    // port. getsockname then reads that port back into a.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // The listener stays open for the whole ping and is closed afterwards; nothing calls accept on
    // it.
    Json r = ok("ping_server", {{"host", "127.0.0.1"}, {"port", ntohs(a.sin_port)}});
    ::close(fd);
    EXPECT_EQ(r["port"], ntohs(a.sin_port));
    EXPECT_EQ(r["reachable"], true);
    EXPECT_EQ(r["received"], 6);
    // host is the first key of the ping record.
    EXPECT_EQ(r.begin().key(), "host");
}

}  // namespace
}  // namespace tolv::commands
