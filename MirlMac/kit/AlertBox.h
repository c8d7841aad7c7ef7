#pragma once
#include <QMessageBox>

// Every message box of the app is made here, so that all of them have one
// look: the question as the title (larger and bolder than the text under
// it), the app's own symbol for the box's kind, buttons in the style's order
// without pictures, the same glass and spacing. The app's style draws that
// look, and a box may come before the window's content has put the style in
// place (a notice at launch, the install guard's question): the style is put
// in place first.
namespace AlertBox {

// A box titled and asking `title`, with `message` under it; both are shown as
// plain text (names, paths and server texts are never read as markup). The
// caller adds the buttons and owns the box (`parent` as usual).
QMessageBox *make(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &message);

} // namespace AlertBox
