#pragma once
#include <QString>

class QMessageBox;
class QWidget;

// The About panel: name, icon, version and build, and the credit lines with a
// link to the maker's site. One panel at a time; showing it again brings the
// open one forward.
namespace AboutPanel {

inline const QString kCredits = QStringLiteral(
    "Independent third-party Linux app. Requires your own Pellumbra subscription from Qelvon. Not affiliated "
    "with, endorsed by, or part of Qelvon.");
inline const QString kBuiltBy = QStringLiteral("Built by Keltrane");

// Shows the panel and gives it.
QMessageBox *show(QWidget *parent = nullptr);

} // namespace AboutPanel
