/*
 * Asks the install guard's questions in blocking two-button alerts, where true means the first
 * button and any other way of closing the box counts as no.
 */
#include "InstallGuardAlerts.h"
#include "kit/AlertBox.h"

#include <QPushButton>
#include <memory>

namespace {

// Shows a modal alert with two buttons, the first the default; true when the
// first was chosen.
bool ask(QMessageBox::Icon icon, const QString &message, const QString &text, const QString &first,
         const QString &second)
{
    // The box has no parent, so this pointer alone owns it and frees it on return.
    const std::unique_ptr<QMessageBox> box(AlertBox::make(nullptr, icon, message, text));
    box->setWindowTitle(QStringLiteral("Pellumbra Mac"));
    QPushButton *firstButton = box->addButton(first, QMessageBox::AcceptRole);
    box->addButton(second, QMessageBox::RejectRole);
    box->setDefaultButton(firstButton);
    box->exec();
    // The result of `exec` does not identify a custom button reliably, so the clicked button
    // itself is compared, while the box still exists.
    return box->clickedButton() == firstButton;
}

} // namespace

bool InstallGuardAlerts::offerMove()
{
    return ask(QMessageBox::Information, AppInstallGuard::kOfferMessage, AppInstallGuard::kOfferText,
               AppInstallGuard::kMoveButton, AppInstallGuard::kQuitButton);
}

bool InstallGuardAlerts::offerManualMove(const QString &errorText)
{
    return ask(QMessageBox::Warning, AppInstallGuard::kFailureMessage, errorText + AppInstallGuard::kFailureHint,
               AppInstallGuard::kOpenApplicationsButton, AppInstallGuard::kQuitButton);
}
