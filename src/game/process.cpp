/*
 * Checks, closes and starts FiveM through the host's tools, and creates the install folder under
 * LOCALAPPDATA; the two-argument open_fivem checks a detected path on disk again before explorer
 * launches it.
 */
#include "game/process.hpp"

#include "game/detect.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::game {

bool is_fivem_running(host::Host& host) {
    auto out = host.run_tool("tasklist", {"/FI", "IMAGENAME eq FiveM.exe", "/FO", "CSV", "/NH"});
    if (!out) return false;
    // Any mention of the name in the filtered output counts as running, whatever its case.
    return text::lower(text::repair_utf8(out->out)).find("fivem.exe") != std::string::npos;
}

Result<std::string> kill_fivem(host::Host& host) {
    // /T also ends child processes; the wildcard reaches other images whose names begin with
    // FiveM.
    auto out = host.run_tool("taskkill", {"/F", "/T", "/FI", "IMAGENAME eq FiveM*"});
    if (!out) return fail(out.error().text());
    // Any nonzero exit code reads as nothing to close, not as a failure.
    if (out->exit_code == 0) return std::string("Procesos de FiveM cerrados. Ya puedes abrirlo limpio.");
    return std::string("No había procesos de FiveM abiertos.");
}

Result<std::string> open_fivem(host::Host& host) { return open_fivem(host, detect_fivem(host)); }

Result<std::string> open_fivem(host::Host& host, const FivemStatus& status) {
    if (!status.path) return fail("No encontramos tu FiveM.exe. Instálalo desde la pestaña «Instalar FiveM».");
    // The detected path may be stale, so it is checked again.
    if (!path_exists(host, *status.path))
        return fail("La ruta de FiveM ya no existe (¿unidad desconectada?). Reinstálalo desde «Instalar FiveM».");
    if (auto started = host.start_detached("explorer", {*status.path}); !started)
        return fail("No se pudo abrir FiveM: " + started.error().text() + ". Ábrelo manualmente.");
    return *status.path;
}

Result<std::string> get_install_dir(host::Host& host) {
    auto lad = host.env("LOCALAPPDATA");
    if (!lad || !text::is_valid_utf8(*lad)) return fail("No se encontró LOCALAPPDATA");
    std::string dir = winpath::join(*lad, "FiveM");
    if (auto made = host.create_dirs(dir); !made) return fail(made.error().text());
    return dir;
}

}  // namespace tolv::game
