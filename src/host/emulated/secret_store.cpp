/*
 * Implements the Linux credential store on libsecret's blocking password calls. Each entry point
 * first refuses a name or secret holding a NUL or invalid UTF-8, then passes the shared schema
 * with the "service" and "user" attributes. take() turns any failure into an OsError. read answers
 * an empty optional for a missing entry, while remove treats a missing entry as an error.
 */
#include "host/emulated/secret_store.hpp"

#include <libsecret/secret.h>

#include <cerrno>

#include "util/text.hpp"

namespace tolv::host {
namespace {

// The schema is built once and shared by all three calls. The entry with a null name ends the
// attribute list.
const SecretSchema* schema() {
    // Matched by attributes only, so entries written by another build of the
    // launcher (or by hand with secret-tool) are found too.
    static const SecretSchema s = {
        "com.tolvaniquerp.launcher.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

OsError take(GError* err) {
    // A call can fail without setting a GError (a store that returns false with err still null),
    // so a null err gives the generic message with EIO.
    OsError e{err && err->message ? err->message : "Secret Service error", err ? err->code : EIO};
    if (err) g_error_free(err);
    return e;
}

// Text that cannot travel as a C string or as the store's UTF-8 text.
bool unusable(const std::string& s) { return text::contains_nul(s) || !text::is_valid_utf8(s); }

}  // namespace

HResult<std::optional<std::string>> SecretServiceStore::read(const std::string& service, const std::string& user) {
    // Checked before the store is contacted, so c_str() never hands a cut-short name to the
    // lookup.
    if (unusable(service) || unusable(user)) return std::unexpected(OsError{"Invalid credential name", EINVAL});
    GError* err = nullptr;
    gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", service.c_str(), "user",
                                            user.c_str(), nullptr);
    if (err) {
        // Frees any password that came back with an error, so it does not leak.
        if (pw) secret_password_free(pw);
        return std::unexpected(take(err));
    }
    // No match and no error means absent: an empty optional, not a failure.
    if (!pw) return std::optional<std::string>{};
    std::string out(pw);
    secret_password_free(pw);
    return std::optional<std::string>(std::move(out));
}

HStatus SecretServiceStore::write(const std::string& service, const std::string& user, const std::string& secret) {
    if (unusable(service) || unusable(user) || unusable(secret))
        return std::unexpected(OsError{"Invalid credential text", EINVAL});
    // Counts UTF-16 code units, not bytes. For example, 1,281 ASCII characters are refused here
    // and nothing is stored.
    if (text::utf16_length(secret) > kMaxSecretUtf16)
        return std::unexpected(OsError{"The secret is too long for the credential store", EINVAL});
    GError* err = nullptr;
    // The label is display text only, for example "ana.game" for user "ana" and service "game".
    // Lookups match on attributes.
    std::string label = user + "." + service;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             nullptr, &err, "service", service.c_str(), "user", user.c_str(), nullptr);
    if (!ok || err) return std::unexpected(take(err));
    return {};
}

HStatus SecretServiceStore::remove(const std::string& service, const std::string& user) {
    if (unusable(service) || unusable(user)) return std::unexpected(OsError{"Invalid credential name", EINVAL});
    GError* err = nullptr;
    gboolean found = secret_password_clear_sync(schema(), nullptr, &err, "service", service.c_str(), "user",
                                                user.c_str(), nullptr);
    if (err) return std::unexpected(take(err));
    // When nothing matched the attributes, ENOENT is returned rather than success.
    if (!found) return std::unexpected(OsError{"Element not found.", ENOENT});
    return {};
}

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace tolv::host
