// The shell's own plugin services for the page, registered under their
// "plugin:NAME|command" names. Blocking work (network, D-Bus, files) runs on
// a thread of its own; answers go back through the router's reply, which
// moves them to the main thread.
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "commands/work_gate.hpp"
#include "shell/core/autostart.hpp"
#include "shell/core/download.hpp"
#include "shell/core/notify.hpp"
#include "shell/core/path_scope.hpp"
#include "shell/core/restart.hpp"
#include "shell/core/updater.hpp"
#include "shell/gui/ui.hpp"
#include "shell/scopes.hpp"
#include "tolv_config.hpp"

namespace tolv::shell::gui {

namespace {

namespace fs = std::filesystem;
using Args = nlohmann::json;

// Nothing joins the thread, so everything the job captures by reference, such as ui and the work
// gate, must outlive it; the Reply it carries is what answers the page.
template <class F>
void in_background(F&& job) {
    std::thread(std::forward<F>(job)).detach();
}

// Builds the text of an argument error, e.g. invalid("emit", "event", "bad") gives "invalid args
// `event` for command `emit`: bad".
std::string invalid(std::string_view cmd, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(reason);
}

// The options object of a call: the page may send them nested under
// "options" or as the arguments themselves.
const Args& options_of(const Args& args) {
    // An "options" key that is not an object is ignored, and the whole arguments object is used
    // instead.
    auto o = args.find("options");
    return (o != args.end() && o->is_object()) ? *o : args;
}

// Fails with different reasons for a missing key and a key of another type; e.g. {"url": 5} gives
// "invalid type: 5, expected a string" wrapped by invalid.
Result<std::string> text_arg(const Args& args, std::string_view cmd, const char* key) {
    auto it = args.find(key);
    if (it == args.end())
        return fail(invalid(cmd, key, "command " + std::string(cmd) + " missing required key " + key));
    if (!it->is_string()) return fail(invalid(cmd, key, "invalid type: " + it->dump() + ", expected a string"));
    return it->get<std::string>();
}

// Accepts a channel id either as an object carrying an unsigned "__channel" or as a bare unsigned
// number; anything else gives nullopt, and the callers then send no progress messages.
std::optional<std::uint64_t> channel_of(const Args& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end()) return std::nullopt;
    if (it->is_object()) {
        auto id = it->find("__channel");
        if (id != it->end() && id->is_number_unsigned()) return id->get<std::uint64_t>();
    }
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    return std::nullopt;
}

// ------------------------------------------------------------------ app, event
void register_app_and_events(Router& router, Ui& ui) {
    // One counter shared by every listen call and thread; the pre-increment makes the first id 1,
    // so ids start at 1.
    auto next_id = std::make_shared<std::atomic<std::uint64_t>>(0);
    router.add("plugin:event|listen", [next_id](const Args&, Reply reply) {
        // The page keeps its own listeners; native code hands out the id.
        reply(Json(++*next_id));
    });
    // No listener state is kept natively, so unlisten only answers null.
    router.add("plugin:event|unlisten", [](const Args&, Reply reply) { reply(Json(nullptr)); });
    // emit and emit_to share this handler: emit_to's target is never read and both go through
    // ui.emit; a missing payload is sent as null.
    auto emit_cmd = [&ui](const Args& args, Reply reply) {
        auto ev = text_arg(args, "emit", "event");
        if (!ev) return reply(fail(ev.error()));
        auto p = args.find("payload");
        ui.emit(*ev, p == args.end() ? Json(nullptr) : Json(*p));
        reply(Json(nullptr));
    };
    router.add("plugin:event|emit", emit_cmd);
    router.add("plugin:event|emit_to", emit_cmd);

    router.add("plugin:app|version", [](const Args&, Reply r) { r(Json(config::kVersion)); });
    router.add("plugin:app|name", [](const Args&, Reply r) { r(Json(config::kProductName)); });
    router.add("plugin:app|identifier", [](const Args&, Reply r) { r(Json(config::kIdentifier)); });
    // Answers with the WebKitGTK version loaded at run time, as "major.minor.micro".
    router.add("plugin:app|runtime_version", [](const Args&, Reply r) {
        r(Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
               std::to_string(webkit_get_micro_version())));
    });
    // Always false, whatever the arguments.
    router.add("plugin:app|supports_multiple_windows", [](const Args&, Reply r) { r(Json(false)); });
}

// ------------------------------------------------------------------ opener
// Opens a local file or folder as xdg-open does: with the desktop's program
// for its type, else with the browser $BROWSER names, as links and the
// sign-in do.
Result<void> open_on_desktop(host::Host& host, const fs::path& native) {
    // Both the default-program launch and the browser fallback take a file URI, so the path is
    // converted once up front.
    GFile* f = g_file_new_for_path(native.c_str());
    char* uri_text = g_file_get_uri(f);
    g_object_unref(f);
    std::string uri = uri_text;
    g_free(uri_text);
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
    // The error of the default-program launch is kept; if the browser then also fails, this is the
    // text the caller gets.
    std::string m = err ? err->message : "no program opens this file";
    if (err) g_error_free(err);
    // The browser is tried only when $BROWSER is set and not empty.
    if (const char* browser = std::getenv("BROWSER"); browser && *browser && host.open_browser(uri)) return {};
    return fail(m);
}

void register_opener(Router& router, Ui& ui) {
    // The URL is checked on the calling thread, so a refused URL is answered at once and only an
    // accepted one starts a thread for the browser.
    router.add("plugin:opener|open_url", [&ui](const Args& args, Reply reply) {
        auto url = text_arg(args, "open_url", "url");
        if (!url) return reply(fail(url.error()));
        if (auto ok = check_open_url(*url); !ok) return reply(fail(ok.error()));
        in_background([&ui, url = *url, reply] {
            auto r = ui.context().host.open_browser(url);
            reply(r ? Result<Json>(Json(nullptr)) : Result<Json>(fail(r.error().text())));
        });
    });
    router.add("plugin:opener|open_path", [&ui](const Args& args, Reply reply) {
        auto path = text_arg(args, "open_path", "path");
        if (!path) return reply(fail(path.error()));
        in_background([&ui, path = *path, reply] {
            auto& host = ui.context().host;
            // The scope is worked out now: the folders may have moved since.
            if (auto ok = check_open_path(path_scope_now(host), path); !ok) return reply(fail(ok.error()));
            // A path that passed the scope check can still fail to map to a native path, and is
            // then refused too.
            auto native = host.to_native(path);
            if (!native) return reply(fail("Not allowed to open path " + path));
            auto r = open_on_desktop(host, *native);
            reply(r ? Result<Json>(Json(nullptr)) : Result<Json>(fail(r.error())));
        });
    });
    router.add("plugin:opener|reveal_item_in_dir", [&ui](const Args& args, Reply reply) {
        std::vector<std::string> paths;
        // A "paths" array wins over "path"; non-string items are dropped, so ["a", 1] reveals only
        // "a", and an array with no strings fails below.
        if (auto p = args.find("paths"); p != args.end() && p->is_array()) {
            for (const auto& e : *p)
                if (e.is_string()) paths.push_back(e.get<std::string>());
        } else {
            auto one = text_arg(args, "reveal_item_in_dir", "path");
            if (!one) return reply(fail(one.error()));
            paths.push_back(*one);
        }
        // Nothing to reveal: the folder of the first item would be undefined.
        if (paths.empty()) return reply(fail("no path to reveal"));
        // Every path must map to a native path; the first that does not fails the whole call with
        // no item shown.
        in_background([&ui, paths, reply] {
            auto& host = ui.context().host;
            GVariantBuilder uris;
            g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
            std::vector<fs::path> natives;
            for (const auto& p : paths) {
                auto n = host.to_native(p);
                if (!n) return reply(fail("path not found: " + p));
                natives.push_back(*n);
                GFile* f = g_file_new_for_path(n->c_str());
                char* uri = g_file_get_uri(f);
                g_variant_builder_add(&uris, "s", uri);
                g_free(uri);
                g_object_unref(f);
            }
            // The file manager's own "show items" call, else the folder.
            GError* err = nullptr;
            // Without a session bus the call is skipped and only the folder fallback below runs.
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
            GVariant* r = nullptr;
            if (bus) {
                // g_variant_new consumes the builder here; the call waits up to 5000 ms and, with
                // no error argument, a failed call just leaves r null.
                r = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                "org.freedesktop.FileManager1", "ShowItems",
                                                g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                5000, nullptr, nullptr);
                g_object_unref(bus);
            } else {
                // The builder was never consumed by g_variant_new on this path, so it is cleared
                // here to free the URIs it holds.
                g_variant_builder_clear(&uris);
            }
            if (err) g_error_free(err);
            if (r) {
                g_variant_unref(r);
                return reply(Json(nullptr));
            }
            // The fallback opens only the first item's folder, even for several items: "/a/x" and
            // "/b/y" open "/a".
            auto opened = open_on_desktop(host, natives.front().parent_path());
            reply(opened ? Result<Json>(Json(nullptr)) : Result<Json>(fail(opened.error())));
        });
    });
}

// ------------------------------------------------------------------ dialog
// "*.[jJ][sS][oO][nN]": extensions match in any case, as on Windows.
std::string any_case_pattern(const std::string& ext) {
    // Each letter becomes a two-case bracket and other characters are copied, e.g. "tar.gz" gives
    // "*.[tT][aA][rR].[gG][zZ]".
    std::string p = "*.";
    for (char c : ext) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            p += '[';
            p += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            p += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            p += ']';
        } else {
            p += c;
        }
    }
    return p;
}

// Each object in "filters" becomes one filter, even with no name or no extensions; non-object
// entries and non-string extensions are skipped.
void add_filters(GtkFileChooser* chooser, const Args& opts) {
    auto filters = opts.find("filters");
    if (filters == opts.end() || !filters->is_array()) return;
    for (const auto& f : *filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (auto n = f.find("name"); n != f.end() && n->is_string())
            gtk_file_filter_set_name(filter, n->get<std::string>().c_str());
        if (auto exts = f.find("extensions"); exts != f.end() && exts->is_array())
            for (const auto& e : *exts)
                if (e.is_string()) gtk_file_filter_add_pattern(filter, any_case_pattern(e.get<std::string>()).c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

const char* dialog_title(GtkFileChooserAction action) {
    switch (action) {
        case GTK_FILE_CHOOSER_ACTION_SAVE: return "Guardar como";
        case GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER: return "Seleccionar carpeta";
        // Covers the open action and any other action not listed.
        default: return "Abrir";
    }
}

// Heap state of one open file dialog, handed to the response callback, which takes ownership and
// deletes it.
struct DialogCall {
    Ui* ui;
    Reply reply;
    bool multiple;
};

// Any response but accept, such as cancel or closing the dialog, answers null.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    auto& host = call->ui->context().host;
    Json answer(nullptr);
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        Json list = Json::array();
        for (GSList* l = files; l; l = l->next) {
            // A pick no path reaches is left out: any text for it would name
            // another file.
            if (auto path = host.from_native(static_cast<const char*>(l->data)); !path.empty())
                list.push_back(std::move(path));
            g_free(l->data);
        }
        g_slist_free(files);
        // Multiple selection answers an array, possibly empty when no pick converted; single
        // selection answers the first converted path, or null.
        if (call->multiple)
            answer = list;
        else if (!list.empty())
            answer = list.front();
    }
    // Drops the reference from gtk_file_chooser_native_new, so the dialog ends here; call stays
    // alive until the function returns, so the reply below is still valid.
    g_object_unref(dialog);
    call->reply(answer);
}

void run_chooser(Ui& ui, GtkFileChooserAction action, const Args& opts, Reply reply) {
    const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "_Guardar" : "_Abrir";
    // Without a title of the page's, the one Windows gives these dialogs.
    std::string title = dialog_title(action);
    if (auto t = opts.find("title"); t != opts.end() && t->is_string() && !t->get<std::string>().empty())
        title = t->get<std::string>();
    GtkFileChooserNative* d = gtk_file_chooser_native_new(title.c_str(), ui.window(), action, accept, "_Cancelar");
    auto* chooser = GTK_FILE_CHOOSER(d);
    // Multiple selection applies only to opening files; a folder pick or a save always answers one
    // path or null.
    bool multiple = action == GTK_FILE_CHOOSER_ACTION_OPEN && opts.value("multiple", false);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    add_filters(chooser, opts);
    if (auto dp = opts.find("defaultPath"); dp != opts.end() && dp->is_string()) {
        std::string def = dp->get<std::string>();
        // "report.json" has neither slash, so a save only fills the name field and leaves the
        // chooser's own folder; "docs/report.json" goes through to_native instead.
        bool bare_name = def.find_first_of("\\/") == std::string::npos;
        if (action == GTK_FILE_CHOOSER_ACTION_SAVE && bare_name) {
            gtk_file_chooser_set_current_name(chooser, def.c_str());
        } else if (auto native = ui.context().host.to_native(def)) {
            std::error_code ec;
            // A path that does not exist is not a directory, so its parent becomes the folder and,
            // for a save, its last part the proposed name.
            if (fs::is_directory(*native, ec)) {
                gtk_file_chooser_set_current_folder(chooser, native->c_str());
            } else {
                gtk_file_chooser_set_current_folder(chooser, native->parent_path().c_str());
                if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
                    gtk_file_chooser_set_current_name(chooser, native->filename().c_str());
            }
        }
    }
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
    // The reply moves into heap state owned by the response callback; this handler returns before
    // the user answers.
    auto* call = new DialogCall{&ui, std::move(reply), multiple};
    g_signal_connect(d, "response", G_CALLBACK(on_chooser_response), call);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
}

void register_dialog(Router& router, Ui& ui) {
    router.add("plugin:dialog|open", [&ui](const Args& args, Reply reply) {
        const auto& opts = options_of(args);
        // "directory": true turns the open call into a folder pick.
        bool directory = opts.value("directory", false);
        run_chooser(ui, directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, opts,
                    std::move(reply));
    });
    router.add("plugin:dialog|save", [&ui](const Args& args, Reply reply) {
        run_chooser(ui, GTK_FILE_CHOOSER_ACTION_SAVE, options_of(args), std::move(reply));
    });
    // The message text is read from the arguments themselves, while kind and title come from the
    // options object; an unknown kind falls back to info.
    router.add("plugin:dialog|message", [&ui](const Args& args, Reply reply) {
        const auto& opts = options_of(args);
        auto message = text_arg(args, "message", "message");
        if (!message) return reply(fail(message.error()));
        std::string kind = opts.value("kind", std::string("info"));
        GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
        // Passing the message through "%s" keeps any percent signs in it from being read as format
        // directives.
        GtkWidget* d = gtk_message_dialog_new(ui.window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", message->c_str());
        if (auto t = opts.find("title"); t != opts.end() && t->is_string())
            gtk_window_set_title(GTK_WINDOW(d), t->get<std::string>().c_str());
        // Any response, OK or closing the window, destroys the dialog and answers true; the heap
        // Reply is freed by the unique_ptr.
        g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint, gpointer p) {
                             std::unique_ptr<Reply> r(static_cast<Reply*>(p));
                             gtk_widget_destroy(GTK_WIDGET(dlg));
                             (*r)(Json(true));
                         }),
                         new Reply(std::move(reply)));
        gtk_widget_show(d);
    });
}

// ------------------------------------------------------------------ notification
void register_notification(Router& router) {
    // One Notifier shared by the three handlers through a shared_ptr, so it lives as long as any
    // handler or job that holds it.
    auto notifier = std::make_shared<Notifier>(config::kProductName);
    router.add("plugin:notification|is_permission_granted", [notifier](const Args&, Reply reply) {
        in_background([notifier, reply] { reply(Json(notifier->permission_granted())); });
    });
    router.add("plugin:notification|request_permission", [notifier](const Args&, Reply reply) {
        in_background([notifier, reply] { reply(Json(notifier->request_permission())); });
    });
    router.add("plugin:notification|notify", [notifier](const Args& args, Reply reply) {
        const auto& opts = options_of(args);
        // The title is required in the options object; the body defaults to an empty string.
        auto title = text_arg(opts, "notify", "title");
        if (!title) return reply(fail(title.error()));
        std::string body = opts.value("body", std::string());
        in_background([notifier, title = *title, body, reply] {
            auto r = notifier->notify(title, body);
            reply(r ? Result<Json>(Json(nullptr)) : Result<Json>(fail(r.error())));
        });
    });
}

// ------------------------------------------------------------------ autostart
void register_autostart(Router& router) {
    // The autostart entry runs the current executable with kAutostartArg; these handlers run on
    // the calling thread, not in the background.
    auto entry = std::make_shared<Autostart>(config::kProductName, current_executable(),
                                             std::vector<std::string>{config::kAutostartArg});
    auto done = [](Reply& reply, const Result<void>& r) {
        reply(r ? Result<Json>(Json(nullptr)) : Result<Json>(fail(r.error())));
    };
    router.add("plugin:autostart|enable", [entry, done](const Args&, Reply reply) { done(reply, entry->enable()); });
    router.add("plugin:autostart|disable", [entry, done](const Args&, Reply reply) { done(reply, entry->disable()); });
    router.add("plugin:autostart|is_enabled", [entry](const Args&, Reply reply) {
        auto r = entry->is_enabled();
        reply(r ? Result<Json>(Json(*r)) : Result<Json>(fail(r.error())));
    });
}

// ------------------------------------------------------------------ process
void register_process(Router& router, Ui& ui) {
    router.add("plugin:process|exit", [&ui](const Args& args, Reply reply) {
        int code = 0;
        // Only an integer "code" is used; anything else exits with 0.
        if (auto c = args.find("code"); c != args.end() && c->is_number_integer()) code = c->get<int>();
        // The reply goes first and the exit is posted, so the page gets its answer before the
        // program ends.
        reply(Json(nullptr));
        ui.post([&ui, code] { ui.exit(code); });
    });
    router.add("plugin:process|restart", [&ui](const Args&, Reply reply) {
        // Work that changes the player's files ends first: a restart would
        // cut it short. (After an update's install the gate is closed already.)
        in_background([&ui, reply] {
            // Closing the gate waits for running work, so it happens on a background thread; the
            // reply and the posted restart come only after it returns.
            ui.context().work_gate.close();
            reply(Json(nullptr));
            ui.post([&ui] { ui.restart(); });
        });
    });
}

// ------------------------------------------------------------------ upload
void register_upload(Router& router, Ui& ui) {
    router.add("plugin:upload|download", [&ui](const Args& args, Reply reply) {
        auto url = text_arg(args, "download", "url");
        if (!url) return reply(fail(url.error()));
        auto path = text_arg(args, "download", "path");
        if (!path) return reply(fail(path.error()));
        Headers headers;
        // Only string header values are kept; other values are dropped.
        if (auto h = args.find("headers"); h != args.end() && h->is_object())
            for (const auto& [k, v] : h->items())
                if (v.is_string()) headers[k] = v.get<std::string>();
        auto channel = channel_of(args, "onProgress");
        // A download into the player's folders is work an update waits for.
        auto& gate = ui.context().work_gate;
        // When the gate refuses entry the call fails with kWorkBusyText before any thread starts.
        if (!gate.enter()) return reply(fail(commands::kWorkBusyText));
        in_background([&ui, &gate, url = *url, path = *path, headers, channel, reply] {
            // Leaves the gate on every way out of the job, including the early path-not-found
            // reply.
            struct Leave {
                commands::WorkGate& gate;
                ~Leave() { gate.leave(); }
            } leave{gate};
            auto native = ui.context().host.to_native(path);
            if (!native) return reply(fail("path not found: " + path));
            DownloadHooks hooks;
            // Without a channel chunks are not reported; "progress" is this chunk, "progressTotal"
            // the bytes received so far, and the speed is cut to a whole number.
            hooks.on_chunk = [&ui, channel](const DownloadProgress& p) {
                if (!channel) return;
                Json m = Json::object();
                m["progress"] = p.chunk;
                m["progressTotal"] = p.received;
                m["total"] = p.total;
                m["transferSpeed"] = static_cast<std::uint64_t>(p.speed);
                ui.channel(*channel, m);
            };
            auto r = download_to_file(url, *native, headers, hooks);
            reply(r ? Result<Json>(Json(nullptr)) : Result<Json>(fail(r.error())));
        });
    });
}

// ------------------------------------------------------------------ updater
struct UpdaterState {
    std::mutex mu;
    // Releases found by check, keyed by the rid handed to the page; the code here only adds
    // entries, so an earlier rid stays installable.
    std::map<std::uint64_t, Release> offers;
    std::uint64_t next = 0;
    // Set while an install runs; cleared on failure, left set on success until the restart.
    std::atomic<bool> installing{false};
};

void register_updater(Router& router, Ui& ui) {
    auto state = std::make_shared<UpdaterState>();
    router.add("plugin:updater|check", [&ui, state](const Args&, Reply reply) {
        in_background([&ui, state, reply] {
            auto found = check_for_update(ui.context().settings.updater_endpoint, config::kVersion,
                                          config::kUpdaterPlatform);
            // A failed check answers its error, and an empty result (no newer release) answers
            // null.
            if (!found) return reply(fail(found.error()));
            if (!*found) return reply(Json(nullptr));
            const Release& rel = **found;
            std::uint64_t rid;
            {
                std::lock_guard lk(state->mu);
                // Pre-increment makes the first rid 1.
                rid = ++state->next;
                state->offers[rid] = rel;
            }
            Json j = Json::object();
            j["rid"] = rid;
            j["currentVersion"] = config::kVersion;
            j["version"] = rel.version;
            j["date"] = rel.pub_date ? Json(*rel.pub_date) : Json(nullptr);
            j["body"] = rel.notes ? Json(*rel.notes) : Json(nullptr);
            j["rawJson"] = Json(rel.raw);
            reply(j);
        });
    });
    router.add("plugin:updater|download_and_install", [&ui, state](const Args& args, Reply reply) {
        std::optional<Release> rel;
        // The page must pass a rid from an earlier check; a missing, non-unsigned or unknown rid
        // fails, and the release is copied out under the lock.
        if (auto rid = args.find("rid"); rid != args.end() && rid->is_number_unsigned()) {
            std::lock_guard lk(state->mu);
            auto it = state->offers.find(rid->get<std::uint64_t>());
            if (it != state->offers.end()) rel = it->second;
        }
        if (!rel) return reply(fail("the update to install is unknown; check for updates again"));
        // exchange returns the old value, so a second call while an install runs sees true and
        // fails without touching the flag.
        if (state->installing.exchange(true)) return reply(fail("an update is already being installed"));
        auto channel = channel_of(args, "onEvent");
        in_background([&ui, state, rel = *rel, channel, reply] {
            auto send = [&ui, channel](const UpdateEvent& e) {
                if (!channel) return;
                Json m = Json::object();
                switch (e.kind) {
                    case UpdateEventKind::Started: {
                        m["event"] = "Started";
                        Json data = Json::object();
                        data["contentLength"] = e.content_length ? Json(*e.content_length) : Json(nullptr);
                        m["data"] = data;
                        break;
                    }
                    case UpdateEventKind::Progress:
                        m["event"] = "Progress";
                        m["data"] = Json::object({{"chunkLength", e.chunk_length}});
                        break;
                    case UpdateEventKind::Finished: m["event"] = "Finished"; break;
                }
                ui.channel(*channel, m);
            };
            // A fresh private folder: nobody else can plant a file under the
            // name the installer will have.
            std::string tmpl = (fs::temp_directory_path() / "tolvanique-update-XXXXXX").string();
            // mkdtemp fills in the X's in place, so tmpl then names the folder made; on failure
            // the flag is cleared so a later call can try again.
            if (!::mkdtemp(tmpl.data())) {
                state->installing = false;
                return reply(fail(errno_text(errno)));
            }
            fs::path folder = tmpl;
            auto installer = download_release(rel, ui.context().settings.updater_pubkey, folder, send);
            // Only a verified installer runs, and only once the work that
            // changes the player's files has ended: the installer (or the
            // restart after it) would cut that short. From here such work
            // is refused. The page is told while the install waits.
            auto& gate = ui.context().work_gate;
            if (installer) {
                bool waited = false;
                // The callback marks that close called it and sends Waiting; only then is Resumed
                // sent once close returns.
                gate.close([&] {
                    waited = true;
                    if (channel) ui.channel(*channel, Json::object({{"event", "Waiting"}}));
                });
                if (waited && channel) ui.channel(*channel, Json::object({{"event", "Resumed"}}));
            }
            // Here the installer does its work and ends, and the page then
            // asks for the restart that brings the updated program up.
            Result<void> installed = installer ? run_installer(*installer) : Result<void>(fail(installer.error()));
            std::error_code ec;
            // The folder is removed whatever the outcome; removal errors are dropped into ec.
            fs::remove_all(folder, ec);
            if (!installed) {
                // The gate is reopened only when it was closed above, that is when a checked
                // installer existed.
                if (installer) gate.reopen();
                state->installing = false;
                return reply(fail(installed.error()));
            }
            // Still marked as installing: the restart comes next, and no
            // second install is taken before it.
            reply(Json(nullptr));
        });
    });
}

}  // namespace

// Every handler keeps a reference to ui, so ui must outlive the router's use of them.
void register_services(Router& router, Ui& ui) {
    // In the order the program registers its plugins.
    register_opener(router, ui);
    register_upload(router, ui);
    register_dialog(router, ui);
    register_updater(router, ui);
    register_process(router, ui);
    register_autostart(router);
    register_notification(router);
    register_app_and_events(router, ui);
}

}  // namespace tolv::shell::gui
