// install_mod through the real dispatcher: the scratch folder made ready on
// the pool, the archive streamed into it, then the install.
#include <gtest/gtest.h>

#include "dispatch_support.hpp"
#include "mods/install.hpp"
#include "support/loopback_server.hpp"
#include "util/text.hpp"
#include "zip/fixtures.hpp"

namespace tolv::commands {
namespace {

using namespace tolv::test::zipfix;

constexpr const char* kApp = "C:\\Users\\player\\AppData\\Local\\FiveM\\FiveM.app";
const std::string kScratch = std::string(kApp) + "\\.tolvanique\\_tmp_install";

class ModCommands : public test::CommandFixture {};

TEST_F(ModCommands, InstallModStreamsTheArchiveIntoPlace) {
    t.mkdir(kApp);
    // Gives the install a tasklist answer with no matching process.
    t.tool("tasklist", "echo 'INFO: No tasks are running which match the specified criteria.'");
    t.write(std::string(kApp) + "\\mods\\pack.rpf", "original");
    tolv::test::LoopbackServer srv;
    // The archive holds a 200000-byte deflated entry and a stored entry inside a subfolder. The
    // checksum passed for /m.zip is the lowercase hex SHA-256 of the whole archive.
    const std::string zip = build_zip({deflate_entry("pack.rpf", noise(200000)), stored("sub/x.rpf", "X")});
    srv.serve("/m.zip", zip);
    srv.serve("/gone", "no", 404);
    auto entry = [&](const std::string& path, const std::string& sha) {
        return nlohmann::json{{"entry",
                               {{"id", "m"}, {"name", "Pack"}, {"version", "1"}, {"url", srv.url(path)},
                                {"sha256", sha}, {"dest", "mods"}}}};
    };
    // A 404 ends with the HTTP-status error, and no scratch folder is left behind.
    EXPECT_EQ(call("install_mod", entry("/gone", "")), R"({"err":"Descarga fallida (HTTP 404)."})");
    EXPECT_FALSE(t.exists(kScratch));
    // Both entries count as applied files. sub/x.rpf lands under mods\sub, and the pack.rpf
    // already present is copied into backups under the mod id "m" before it is overwritten. The
    // scratch folder is gone afterwards.
    EXPECT_EQ(call("install_mod", entry("/m.zip", text::hex_lower(mods::sha256(zip)))),
              R"({"ok":"Instalado — 2 archivo(s) aplicados con copia de seguridad."})");
    EXPECT_EQ(t.read(std::string(kApp) + "\\mods\\pack.rpf"), noise(200000));
    EXPECT_EQ(t.read(std::string(kApp) + "\\mods\\sub\\x.rpf"), "X");
    EXPECT_EQ(t.read(std::string(kApp) + "\\.tolvanique\\backups\\m\\mods\\pack.rpf"), "original");
    EXPECT_FALSE(t.exists(kScratch));
}

}  // namespace
}  // namespace tolv::commands
