#pragma once
#include "platform/Clock.h"
#include "platform/SecretStore.h"
#include "service/PellumbraAuth.h"
#include "session/AppViewModel.h"
#include "session/AttachmentTempStore.h"
#include "store/SecretsStore.h"
#include "support/TempHome.h"
#include "theme/SkinStore.h"

#include <functional>
#include <memory>

// A real view model in a temporary home for the settings tests: secrets in
// files of the home, a hand-set clock, sign-in that opens no browser, no
// harness seeding, and the dark "basalt" skin. `beforeModel` runs in the home
// before the view model reads its settings (e.g. to write a settings file).
// Views built over the model belong to the deriving fixture, whose members go
// before the model's.
struct SettingsModelFixture
{
    TempHome home;
    ManualClock clock;
    std::unique_ptr<FileSecretStore> sessionSecrets;
    std::unique_ptr<PellumbraAuth> auth;
    std::unique_ptr<AttachmentTempStore> staging;
    std::unique_ptr<AppViewModel> model;

    explicit SettingsModelFixture(const std::function<void()> &beforeModel = {})
    {
        qunsetenv(SecretsStore::environmentVariable);
        if (beforeModel)
            beforeModel();
        SecretStore::setShared(std::make_unique<FileSecretStore>(home.file(QStringLiteral(".keys"))));
        sessionSecrets = std::make_unique<FileSecretStore>(home.file(QStringLiteral(".sessions")));
        PellumbraAuth::Environment authEnvironment;
        authEnvironment.secrets = sessionSecrets.get();
        authEnvironment.clock = &clock;
        authEnvironment.openUrl = [](const QUrl &) {};
        auth = std::make_unique<PellumbraAuth>(authEnvironment);
        staging = std::make_unique<AttachmentTempStore>(AttachmentTempStore::defaultRootPath());
        AppViewModel::Environment environment;
        environment.clock = &clock;
        environment.auth = auth.get();
        environment.attachmentStore = staging.get();
        environment.seedHarness = [](const QString &) {};
        model = std::make_unique<AppViewModel>(environment);
        SkinStore::shared().apply(QStringLiteral("basalt"), false);
    }

    ~SettingsModelFixture()
    {
        model.reset();
        auth.reset();
        SecretStore::setShared(nullptr);
    }
};
