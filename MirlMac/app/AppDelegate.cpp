/*
 * Ties the end of the application to the saving of its sessions: the constructor connects
 * aboutToQuit, and the handler keeps the drafts first, then flushes the store.
 */
#include "AppDelegate.h"

#include "release/AppInstallGuard.h"
#include "InstallGuardAlerts.h"
#include "session/AppViewModel.h"
#include "store/ConversationStore.h"

#include <QApplication>

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    QApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

void AppDelegate::applicationDidFinishLaunching()
{
    InstallGuardAlerts alerts;
    AppInstallGuard::enforceInstalledCopyIfNeeded(alerts);
}

void AppDelegate::applicationWillTerminate()
{
    // Each pointer is null until handed over and again once its object is destroyed, hence the
    // separate checks.
    if (model)
        model->keepDraftsForNextLaunch();
    if (conversations)
        conversations->flushPendingSave();
}
