#include "UpdateVerdictBox.h"
#include "kit/AlertBox.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace UpdateVerdictBox {

QMessageBox *show(QWidget *parent, const AppUpdateChecker::Verdict &verdict, std::function<void()> openPage)
{
    // One verdict at a time: a later check's replaces the one still shown.
    static QPointer<QMessageBox> shown;
    if (shown)
        shown->close();
    using Kind = AppUpdateChecker::Verdict::Kind;
    // The notes and the error come from the maker's server or the network:
    // shown as plain text, never read as markup.
    auto *box = AlertBox::make(parent, verdict.kind == Kind::failed ? QMessageBox::Warning : QMessageBox::Information,
                               verdict.title, verdict.message);
    shown = box;
    box->setObjectName(kObjectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("Check for Updates"));
    if (verdict.page.isEmpty()) {
        box->setStandardButtons(QMessageBox::Ok);
        box->setEscapeButton(QMessageBox::Ok);
    } else {
        QPushButton *download = box->addButton(kDownloadButton, QMessageBox::AcceptRole);
        QPushButton *later = box->addButton(kLaterButton, QMessageBox::RejectRole);
        box->setDefaultButton(download);
        box->setEscapeButton(later);
        QObject::connect(download, &QAbstractButton::clicked, box, [openPage = std::move(openPage)] {
            if (openPage)
                openPage();
        });
    }
    box->open();
    return box;
}

} // namespace UpdateVerdictBox
