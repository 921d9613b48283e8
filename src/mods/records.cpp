/*
 * Reads, checks and writes the manifest of installed mods kept under the marker folder, and
 * supplies the path helpers and record rules that other mod code shares. parse_manifest checks the
 * UTF-8, parses through TreeSax into a JVal tree, and maps that tree onto InstalledMod records.
 * Each record may be an object with named fields or a positional array; duplicate keys and wrong
 * types are refused, and one bad record refuses the whole manifest. save_manifest sets an
 * unreadable manifest aside, then replaces it atomically, always in the object form.
 * read_install_req applies similar checks to a request held in a nlohmann value.
 */
#include "mods/records.hpp"

#include <utility>

#include "game/detect.hpp"
#include "host/stored_json.hpp"
#include "host/write_atomic.hpp"
#include "util/text.hpp"
#include "util/winpath.hpp"

namespace tolv::mods {
namespace {

// ------------------------------------------------------------ strict reader
// The manifest is read through nlohmann's SAX interface into a small tree
// that keeps duplicate keys and tells integers from other numbers, so the
// record rules (duplicate fields refused, strict integer types) can be kept.
struct JVal {
    // Negative is kept apart from Unsigned, and u stays 0 for it, so a negative count can be
    // refused. Float keeps no value, since no record field accepts one.
    enum Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object } kind = Null;
    bool b = false;
    std::uint64_t u = 0;
    std::string s;
    std::vector<JVal> arr;   // array elements, or an object's member values
    std::vector<std::string> keys;  // an object's member names, beside arr
};

// Each callback builds a JVal and places it in the innermost open container. stack_ points into
// the tree itself, so closing a container only pops its pointer; the tree stays in root.
class TreeSax final : public nlohmann::json_sax<nlohmann::json> {
public:
    JVal root;

    bool null() override { return put(JVal{}); }
    bool boolean(bool v) override {
        JVal j;
        j.kind = JVal::Bool;
        j.b = v;
        return put(std::move(j));
    }
    // A non-negative value arriving here is stored as Unsigned too, so only a negative value takes
    // the Negative kind.
    bool number_integer(number_integer_t v) override {
        JVal j;
        j.kind = v < 0 ? JVal::Negative : JVal::Unsigned;
        j.u = v < 0 ? 0 : static_cast<std::uint64_t>(v);
        return put(std::move(j));
    }
    bool number_unsigned(number_unsigned_t v) override {
        JVal j;
        j.kind = JVal::Unsigned;
        j.u = v;
        return put(std::move(j));
    }
    // A count written as 3.0 thus arrives as Float and is refused later, even though its value is
    // whole.
    bool number_float(number_float_t, const string_t&) override {
        JVal j;
        j.kind = JVal::Float;
        return put(std::move(j));
    }
    bool string(string_t& v) override {
        JVal j;
        j.kind = JVal::String;
        j.s = std::move(v);
        return put(std::move(j));
    }
    // Returning false makes sax_parse stop and answer false.
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        JVal j;
        j.kind = JVal::Object;
        return open(std::move(j));
    }
    // Held until its value arrives; place then stores the key beside that value.
    bool key(string_t& k) override {
        key_ = std::move(k);
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        JVal j;
        j.kind = JVal::Array;
        return open(std::move(j));
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    // Turns a syntax error into a false answer from sax_parse rather than a thrown exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // The manifest nests four levels; anything much deeper is not ours.
    static constexpr std::size_t kMaxDepth = 32;

    // The first value becomes root; every later one goes into the container on top of the stack.
    JVal* place(JVal v) {
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        JVal* top = stack_.back();
        // keys[i] always names arr[i], since every member value is pushed right after its key.
        if (top->kind == JVal::Object) top->keys.push_back(std::move(key_));
        top->arr.push_back(std::move(v));
        return &top->arr.back();
    }
    bool put(JVal v) {
        place(std::move(v));
        return true;
    }
    bool open(JVal v) {
        // The 33rd nested container fails the parse. Only the innermost open container's arr ever
        // grows, so the pointers held for the outer ones stay valid.
        if (stack_.size() >= kMaxDepth) return false;
        stack_.push_back(place(std::move(v)));
        return true;
    }
    std::vector<JVal*> stack_;
    std::string key_;
};

// The value of field `name` in an object; nullptr when absent; `dup` set
// when the field is given twice.
const JVal* field(const JVal& o, std::string_view name, bool& dup) {
    // Every key is scanned, so a repeated field is detected. For {"rel":"a","rel":"b"}, dup is set
    // and "b" is returned.
    const JVal* found = nullptr;
    for (std::size_t i = 0; i < o.keys.size(); ++i) {
        if (o.keys[i] != name) continue;
        if (found) dup = true;
        found = &o.arr[i];
    }
    return found;
}

bool get_text(const JVal* v, std::string& out) {
    if (!v || v->kind != JVal::String) return false;
    out = v->s;
    return true;
}

// An object needs "rel" and "backed_up" and ignores other keys. An array must be exactly [rel,
// backed_up], in that order.
bool read_file_record(const JVal& v, InstalledFile& f) {
    const JVal *rel = nullptr, *bak = nullptr;
    if (v.kind == JVal::Object) {
        bool dup = false;
        rel = field(v, "rel", dup);
        bak = field(v, "backed_up", dup);
        // The flag is shared by both lookups, so a repeat of either field refuses the record.
        if (dup) return false;
    } else if (v.kind == JVal::Array && v.arr.size() == 2) {
        rel = &v.arr[0];
        bak = &v.arr[1];
    } else {
        return false;
    }
    if (!get_text(rel, f.rel)) return false;
    if (!bak || bak->kind != JVal::Bool) return false;
    f.backed_up = bak->b;
    return true;
}

bool read_mod_record(const JVal& v, InstalledMod& m) {
    const JVal* f[6] = {};
    static constexpr const char* kNames[6] = {"id", "name", "version", "dest", "file_count", "files"};
    if (v.kind == JVal::Object) {
        bool dup = false;
        for (int i = 0; i < 6; ++i) f[i] = field(v, kNames[i], dup);
        if (dup) return false;
    } else if (v.kind == JVal::Array && v.arr.size() == 6) {
        for (int i = 0; i < 6; ++i) f[i] = &v.arr[i];
    } else {
        return false;
    }
    if (!get_text(f[0], m.id) || !get_text(f[1], m.name) || !get_text(f[2], m.version) || !get_text(f[3], m.dest))
        return false;
    // Only a non-negative integer is accepted; a negative number, float or string refuses the
    // record. The value is not compared with files.size().
    if (!f[4] || f[4]->kind != JVal::Unsigned) return false;
    m.file_count = f[4]->u;
    if (!f[5] || f[5]->kind != JVal::Array) return false;
    // Cleared so that a reused record holds only this record's files.
    m.files.clear();
    for (const auto& e : f[5]->arr) {
        InstalledFile file;
        if (!read_file_record(e, file)) return false;
        m.files.push_back(std::move(file));
    }
    return true;
}

bool read_manifest_record(const JVal& v, std::vector<InstalledMod>& mods) {
    const JVal* list = nullptr;
    if (v.kind == JVal::Object) {
        bool dup = false;
        list = field(v, "mods", dup);
        if (dup) return false;
    } else if (v.kind == JVal::Array && v.arr.size() == 1) {
        list = &v.arr[0];
    } else {
        return false;
    }
    if (!list || list->kind != JVal::Array) return false;
    // Nothing is returned in part: the first bad record refuses the whole manifest.
    mods.clear();
    for (const auto& e : list->arr) {
        InstalledMod m;
        if (!read_mod_record(e, m)) return false;
        mods.push_back(std::move(m));
    }
    return true;
}

// Absent is kept apart from Unreadable, so save_manifest sets aside only a manifest it could not
// read.
enum class ManifestState { Absent, Ok, Unreadable };

// Tens of thousands of files fit many times over; the manifest nests five deep.
constexpr json::Bounds kManifestBounds{std::size_t{64} << 20, 32};

// `read`, when given, receives what was read, for setting it aside.
ManifestState read_manifest(host::Host& host, std::string_view app, std::vector<InstalledMod>& mods,
                            json::StoredText* read = nullptr) {
    // Cleared first, so on Absent or Unreadable the caller is left with an empty list.
    mods.clear();
    json::StoredText local;
    json::StoredText& stored = read ? *read : local;
    stored = json::read_stored(host, manifest_path(app), kManifestBounds);
    if (stored.state == json::StoredText::State::Absent) return ManifestState::Absent;
    if (stored.state != json::StoredText::State::Read) return ManifestState::Unreadable;
    auto parsed = parse_manifest(stored.text);
    // Text that exceeds the bounds and text that does not parse both count as Unreadable.
    if (!parsed) return ManifestState::Unreadable;
    mods = std::move(*parsed);
    return ManifestState::Ok;
}

// Builds the type words for read_install_req's error texts; both integer kinds read "an integer".
std::string type_name(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "a boolean";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "an integer";
        case nlohmann::json::value_t::number_float: return "a number";
        case nlohmann::json::value_t::string: return "a string";
        case nlohmann::json::value_t::array: return "an array";
        case nlohmann::json::value_t::object: return "an object";
        default: return "a value";
    }
}

}  // namespace

std::string marker_dir(std::string_view app) { return winpath::join(app, ".tolvanique"); }
std::string manifest_path(std::string_view app) { return winpath::join(marker_dir(app), "mods.json"); }
std::string backup_dir(std::string_view app, std::string_view id) {
    // The trailing backslash marks the path as a folder. For example, id "x" gives
    // <app>\.tolvanique\backups\x\.
    return winpath::join_all(marker_dir(app), "backups", id) + '\\';
}

std::string shown_folder(std::string_view dir) {
    std::string p = winpath::win32_form(dir).path;
    while (p.size() > winpath::root_length(p) && winpath::is_sep(p.back())) p.pop_back();
    return p;
}

// The app part is empty, so only the id shapes the key. Two ids with equal keys name the same
// backup folder on disk.
std::string backup_key(std::string_view id) { return winpath::name_key(backup_dir("", id)); }

bool is_plain_folder_name(std::string_view id) {
    // Refuses empty, ".", "..", and any id containing a separator or a colon; "a/b" and "c:x" both
    // fail.
    if (id.empty() || id == "." || id == "..") return false;
    return id.find_first_of("\\/:") == std::string_view::npos;
}

// Returns the first record whose id differs in text but whose backup key matches, that is, another
// record sharing this id's backup folder.
std::optional<std::size_t> folder_twin(const std::vector<InstalledMod>& mods, std::string_view id) {
    const std::string key = backup_key(id);
    for (std::size_t i = 0; i < mods.size(); ++i)
        if (mods[i].id != id && backup_key(mods[i].id) == key) return i;
    return std::nullopt;
}

bool is_allowed_dest(std::string_view dest) { return dest == "mods" || dest == "plugins" || dest == "citizen"; }

// rel must be relative, free of NUL and "..", and have at least two parts, the first naming dest.
// For example, with dest "mods", "mods\a.rpf" passes, while "mods", "mods\..\x" and
// "plugins\x.asi" fail.
bool is_safe_rel(std::string_view dest, std::string_view rel) {
    if (rel.empty() || text::contains_nul(rel) || winpath::root_length(rel) != 0) return false;
    const auto parts = winpath::components(rel);
    if (parts.size() < 2) return false;  // dest itself, or nothing
    for (auto c : parts)
        if (c == "..") return false;
    // Lexically inside dest: the first component names it, as the file
    // system compares names.
    return text::names_equal(parts.front(), dest);
}

bool is_safe_record(const InstalledMod& m) { return is_plain_folder_name(m.id) && is_allowed_dest(m.dest); }

std::optional<std::vector<InstalledMod>> parse_manifest(std::string_view t) {
    // No byte-order mark is skipped (nlohmann would skip one).
    if (t.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    if (!text::is_valid_utf8(t)) return std::nullopt;
    TreeSax sax;
    bool ok = false;
    try {
        // strict=true makes trailing text after the value fail the parse, and comments are not
        // allowed. The catch turns any thrown error into a refusal.
        ok = nlohmann::json::sax_parse(t, &sax, nlohmann::json::input_format_t::json, true, false);
    } catch (...) {
        ok = false;
    }
    std::vector<InstalledMod> mods;
    if (!ok || !read_manifest_record(sax.root, mods)) return std::nullopt;
    return mods;
}

// An absent manifest and an unreadable one both give an empty list.
std::vector<InstalledMod> load_manifest(host::Host& host, std::string_view app) {
    std::vector<InstalledMod> mods;
    read_manifest(host, app, mods);
    return mods;
}

// Always writes the object form; the positional form is only ever read.
std::string manifest_text(const std::vector<InstalledMod>& mods) {
    json::Ordered list = json::Ordered::array();
    for (const auto& m : mods) list.push_back(to_json(m));
    json::Ordered root = json::Ordered::object();
    root["mods"] = std::move(list);
    return json::pretty(root);
}

Result<void> save_manifest(host::Host& host, std::string_view app, const std::vector<InstalledMod>& mods) {
    const std::string dir = marker_dir(app);
    if (auto r = host.create_dirs(dir); !r) return fail(r.error().text());
    const std::string path = manifest_path(app);

    // Keep a manifest we could not read: the player's records may still be
    // recoverable from it by hand.
    {
        std::vector<InstalledMod> current;
        json::StoredText read;  // held open until set aside, not while it is replaced
        // An absent or readable manifest is simply replaced. If an unreadable one cannot be set
        // aside, the save stops, so the damaged text is not overwritten.
        if (read_manifest(host, app, current, &read) == ManifestState::Unreadable)
            if (auto r = json::set_aside_damaged(host, path, read); !r)
                return fail("El registro de mods no se podía leer y " + r.error() + ".");
    }

    // Write beside it and rename over it, so a failed write never leaves a
    // half-written manifest.
    if (auto r = host::write_file_atomic(host, path, manifest_text(mods)); !r) return fail(r.error().text());
    return {};
}

Result<InstallReq> read_install_req(const nlohmann::json& entry) {
    static constexpr const char* kNames[6] = {"id", "name", "version", "url", "sha256", "dest"};
    std::string vals[6];
    // The positional form needs exactly six strings in kNames order.
    if (entry.is_array()) {
        if (entry.size() != 6)
            return fail("invalid length " + std::to_string(entry.size()) + ", expected an array of 6 strings");
        for (int i = 0; i < 6; ++i) {
            if (!entry[i].is_string())
                return fail("invalid type: " + type_name(entry[i]) + ", expected a string for `" + kNames[i] + "`");
            vals[i] = entry[i].get<std::string>();
        }
    } else if (entry.is_object()) {
        // Extra keys are ignored; a nlohmann object cannot hold a duplicate key, so no duplicate
        // check is needed here.
        for (int i = 0; i < 6; ++i) {
            auto it = entry.find(kNames[i]);
            if (it == entry.end()) return fail(std::string("missing field `") + kNames[i] + "`");
            if (!it->is_string())
                return fail("invalid type: " + type_name(*it) + ", expected a string for `" + kNames[i] + "`");
            vals[i] = it->get<std::string>();
        }
    } else {
        return fail("invalid type: " + type_name(entry) + ", expected struct InstallReq");
    }
    InstallReq r{vals[0], vals[1], vals[2], vals[3], vals[4], vals[5]};
    // The id becomes a folder name under the backups folder, so it must be a single plain name.
    if (!is_plain_folder_name(r.id))
        return fail("invalid id `" + r.id + "`: it must be one plain folder name");
    return r;
}

json::Ordered to_json(const InstalledFile& f) {
    json::Ordered o = json::Ordered::object();
    o["rel"] = f.rel;
    o["backed_up"] = f.backed_up;
    return o;
}

json::Ordered to_json(const InstalledMod& m) {
    json::Ordered o = json::Ordered::object();
    o["id"] = m.id;
    o["name"] = m.name;
    o["version"] = m.version;
    o["dest"] = m.dest;
    o["file_count"] = m.file_count;
    json::Ordered files = json::Ordered::array();
    for (const auto& f : m.files) files.push_back(to_json(f));
    o["files"] = std::move(files);
    return o;
}

json::Ordered to_json(const ModIntegrity& m) {
    json::Ordered o = json::Ordered::object();
    o["id"] = m.id;
    o["name"] = m.name;
    o["ok"] = m.ok;
    o["missing"] = m.missing;
    o["total"] = m.total;
    return o;
}

json::Ordered installed_mods(host::Host& host) {
    json::Ordered out = json::Ordered::array();
    auto app = game::fivem_app_dir(host);
    // Without a FiveM folder, the answer is an empty array.
    if (!app) return out;
    for (const auto& m : load_manifest(host, *app)) out.push_back(to_json(m));
    return out;
}

std::vector<ModIntegrity> integrity_of(host::Host& host, std::string_view app, const std::vector<InstalledMod>& mods) {
    std::vector<ModIntegrity> out;
    for (const auto& m : mods) {
        // A mod with no files is ok, with a total of 0.
        ModIntegrity r{m.id, m.name, true, 0, m.files.size()};
        for (const auto& f : m.files)
            if (!host.metadata(winpath::join(app, f.rel))) ++r.missing;
        r.ok = r.missing == 0;
        out.push_back(std::move(r));
    }
    return out;
}

json::Ordered mods_integrity(host::Host& host) {
    json::Ordered out = json::Ordered::array();
    auto app = game::fivem_app_dir(host);
    if (!app) return out;
    for (const auto& r : integrity_of(host, *app, load_manifest(host, *app))) out.push_back(to_json(r));
    return out;
}

}  // namespace tolv::mods
