/*
 * Puts the style in place before building the box, then sets its texts through the style's helper,
 * leaving buttons to the caller.
 */
#include "AlertBox.h"

#include "AppStyle.h"

namespace AlertBox {

QMessageBox *make(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &message)
{
    AppStyle::install();
    auto *box = new QMessageBox(parent);
    box->setWindowTitle(title);
    box->setIcon(icon);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    AppStyle::setPlainTexts(*box, message);
    return box;
}

} // namespace AlertBox
