/*
 * Manages an XDG autostart desktop entry for this program. enable writes the entry, disable
 * deletes it, and is_enabled reports whether it exists and is not switched off. Each method
 * recomputes the entry path from the environment, so all three agree only while XDG_CONFIG_HOME
 * and HOME stay unchanged between calls.
 */
#include "shell/core/autostart.hpp"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tolv::shell {

namespace fs = std::filesystem;

namespace {

// Desktop entry quoting: the argument in double quotes, with each of the
// characters " ` $ and backslash escaped by a backslash.
std::string quote_arg(const std::string& a) {
    std::string out = "\"";
    for (char c : a) {
        // Example: a$b becomes "a\$b", with the quotes included.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The file name: the application name without characters that do not
// belong in one.
std::string file_stem(const std::string& name) {
    std::string out;
    // Anything other than letters, digits, '-' and '.' becomes '-', so "My App!" gives "My-App-".
    // An empty name gives "launcher".
    for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.') ? c : '-';
    return out.empty() ? "launcher" : out;
}

}  // namespace

Autostart::Autostart(std::string app_name, fs::path program, std::vector<std::string> args)
    : name_(std::move(app_name)), program_(std::move(program)), args_(std::move(args)) {}

fs::path Autostart::entry_path() const {
    fs::path base;
    // XDG_CONFIG_HOME is used only when it is an absolute path. Otherwise the base is
    // HOME/.config, or /tmp when HOME is unset or empty.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
        base = x;
    else if (const char* h = std::getenv("HOME"); h && *h)
        base = fs::path(h) / ".config";
    else
        base = "/tmp";
    return base / "autostart" / (file_stem(name_) + ".desktop");
}

std::string Autostart::exec_line() const {
    std::string line = quote_arg(program_.string());
    for (const auto& a : args_) line += " " + quote_arg(a);
    // A literal '%' would read as a field code.
    std::string out;
    for (char c : line) {
        out += c;
        // Each '%' is doubled after quoting, so an argument 50% ends up as "50%%".
        if (c == '%') out += '%';
    }
    return out;
}

Result<void> Autostart::enable() {
    fs::path p = entry_path();
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) return fail(errno_text(ec.value()));
    // The entry is written under a .tmp name and renamed over the final one, so a reader never
    // sees a half-written file. If the rename fails, the temporary file is removed.
    fs::path tmp = p;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << "[Desktop Entry]\n"
            << "Type=Application\n"
            << "Version=1.0\n"
            << "Name=" << name_ << "\n"
            << "Comment=" << name_ << " startup\n"
            << "Exec=" << exec_line() << "\n"
            << "StartupNotify=false\n"
            << "Terminal=false\n";
        out.flush();
        if (!out) return fail("cannot write " + tmp.string());
    }
    fs::rename(tmp, p, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return fail(errno_text(ec.value()));
    }
    return {};
}

Result<void> Autostart::disable() {
    std::error_code ec;
    fs::remove(entry_path(), ec);
    if (ec) return fail(errno_text(ec.value()));
    return {};
}

Result<bool> Autostart::is_enabled() {
    std::error_code ec;
    bool exists = fs::exists(entry_path(), ec);
    if (ec) return fail(errno_text(ec.value()));
    if (!exists) return false;
    // An entry switched off by the desktop's own settings does not count.
    std::ifstream in(entry_path());
    std::string line;
    while (std::getline(in, line)) {
        // Lines must match exactly, with no spaces around '=' and no trailing \r.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

}  // namespace tolv::shell
