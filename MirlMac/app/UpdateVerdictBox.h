#pragma once
#include "release/AppUpdateChecker.h"

#include <functional>

class QMessageBox;
class QWidget;

// The window "Check for Updates…" ends in: the check's verdict in the app's
// own words (up to date with the version, a newer version, or what failed).
// A newer version comes with a button to its download page; the page opens
// only when that button is pressed.
namespace UpdateVerdictBox {

inline const QString kObjectName = QStringLiteral("updateVerdict");
inline const QString kDownloadButton = QStringLiteral("Download Update");
inline const QString kLaterButton = QStringLiteral("Later");

// Shows `verdict` over `parent`, in place of the verdict it showed before,
// and returns at once. `openPage` runs when the download button is pressed.
QMessageBox *show(QWidget *parent, const AppUpdateChecker::Verdict &verdict, std::function<void()> openPage);

} // namespace UpdateVerdictBox
