/*
 * Builds a non-modal message box and keeps a guarded pointer to it, so that a later call raises
 * the open box instead of building a second. Closing deletes the box, which clears the pointer and
 * lets the next call start afresh. Links in its labels are routed to OutsideLinks, and a failed
 * opening is reported in the box itself.
 */
#include "AboutPanel.h"

#include "kit/AlertBox.h"
#include "platform/Desktop.h"
#include "release/AppUpdateChecker.h"
#include "theme/BrandMarks.h"
#include "theme/OutsideLinks.h"

#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>

namespace AboutPanel {

namespace {

QPixmap iconPixmap(qreal devicePixelRatio)
{
    const AppIconMark mark{64, true};
    // The pixmap is sized in device pixels but painted in logical ones: at ratio 2 it holds 160 by
    // 160 pixels while the painter still sees 80 by 80.
    QPixmap pixmap(QSize(80, 80) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    mark.paint(painter, QPointF(8, 6));
    return pixmap;
}

QString creditsHtml(const QPalette &palette)
{
    // A first run in the secondary text colour, then the maker's line as a link.
    const QColor text = palette.color(QPalette::WindowText);
    const QColor window = palette.color(QPalette::Window);
    // Mixes 55 percent text with 45 percent window colour per channel: black 0 on white 255 gives
    // 11475 / 100 = 114.
    const auto mix = [](int a, int b) { return (a * 55 + b * 45) / 100; };
    const QString secondary =
        QColor(mix(text.red(), window.red()), mix(text.green(), window.green()), mix(text.blue(), window.blue())).name();
    // All four values go into one arg call, which substitutes in a single pass, so a percent
    // escape in the encoded address is not taken for a placeholder.
    return QStringLiteral("<div align=\"center\" style=\"font-size:11pt; color:%1\">%2</div><br>"
                          "<div align=\"center\" style=\"font-size:11pt; font-weight:600\"><a href=\"%3\">%4</a></div>")
        .arg(secondary, kCredits.toHtmlEscaped(), BrandDisclaimer::builtByURL().toString(QUrl::FullyEncoded).toHtmlEscaped(),
             kBuiltBy.toHtmlEscaped());
}

} // namespace

QMessageBox *show(QWidget *parent)
{
    // While a box is open, the parent passed to a later call is ignored.
    static QPointer<QMessageBox> open;
    if (open) {
        open->show();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto *box = AlertBox::make(parent, QMessageBox::NoIcon, QStringLiteral("About Pellumbra Mac"), {});
    open = box;
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("about"));
    box->setIconPixmap(iconPixmap(box->devicePixelRatioF()));
    box->setTextFormat(Qt::RichText);
    box->setText(QStringLiteral("<div align=\"center\"><b style=\"font-size:14pt\">Pellumbra Mac</b><br>Version %1 (%2)</div>")
                     .arg(AppUpdateChecker::bundleVersion().toHtmlEscaped(), AppUpdateChecker::bundleBuild().toHtmlEscaped()));
    // Must come before the loop below, which reaches only labels that already exist.
    box->setInformativeText(creditsHtml(box->palette()));
    box->setStandardButtons(QMessageBox::Ok);
    // Links go through the one opener of web addresses, nothing else.
    for (QLabel *label : box->findChildren<QLabel *>()) {
        label->setOpenExternalLinks(false);
        // The box is the connection's context, so the handler ends with it. It rebuilds the
        // credits each time, so a repeated failure replaces the notice instead of adding another.
        QObject::connect(label, &QLabel::linkActivated, box, [box](const QString &link) {
            const QUrl url(link);
            // Told under the credits, where the link was: the address stays there to copy.
            if (!OutsideLinks::open(url))
                box->setInformativeText(creditsHtml(box->palette()) +
                                        QStringLiteral("<br><div align=\"center\">%1</div>")
                                            .arg(Desktop::pageNotOpened(url).toHtmlEscaped()));
        });
    }
    box->setModal(false);
    box->show();
    return box;
}

} // namespace AboutPanel
