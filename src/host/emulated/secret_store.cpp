#include "host/emulated/secret_store.hpp"

#include <libsecret/secret.h>

namespace tolv::host {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.tolvaniquerp.launcher.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

OsError take(GError* err) {
    OsError e{err && err->message ? err->message : "Secret Service error", err ? err->code : -1};
    if (err) g_error_free(err);
    return e;
}

class SecretServiceStore final : public CredentialStore {
public:
    HResult<std::optional<std::string>> read(const std::string& service, const std::string& user) override {
        GError* err = nullptr;
        gchar* pw = secret_password_lookup_sync(schema(), nullptr, &err, "service", service.c_str(), "user",
                                                user.c_str(), nullptr);
        if (err) return std::unexpected(take(err));
        if (!pw) return std::optional<std::string>{};
        std::string out(pw);
        secret_password_free(pw);
        return std::optional<std::string>(std::move(out));
    }

    HStatus write(const std::string& service, const std::string& user, const std::string& secret) override {
        GError* err = nullptr;
        std::string label = user + "." + service;
        gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &err, "service", service.c_str(), "user", user.c_str(),
                                                 nullptr);
        if (!ok || err) return std::unexpected(take(err));
        return {};
    }

    HStatus remove(const std::string& service, const std::string& user) override {
        GError* err = nullptr;
        gboolean found = secret_password_clear_sync(schema(), nullptr, &err, "service", service.c_str(), "user",
                                                    user.c_str(), nullptr);
        if (err) return std::unexpected(take(err));
        if (!found) return std::unexpected(OsError{"No matching entry found in secure storage", 2});
        return {};
    }
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() { return std::make_unique<SecretServiceStore>(); }

}  // namespace tolv::host
