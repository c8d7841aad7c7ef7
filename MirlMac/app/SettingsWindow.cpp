/*
 * Sets up a fixed-width, resizable-height window whose layout holds one replaceable content
 * widget, at first an empty one.
 */
#include "SettingsWindow.h"
#include "kit/AppStyle.h"

#include <QVBoxLayout>

SettingsWindow::SettingsWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    AppStyle::install();
    setObjectName(kIdentifier);
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumSize(kWidth, kMinimumHeight);
    setMaximumSize(kWidth, kMaximumHeight);
    resize(kWidth, kDefaultHeight);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setContent(new QWidget(this));
}

void SettingsWindow::setContent(QWidget *content)
{
    if (m_content == content)
        return;
    // Deleted on a later turn of the event loop, so the old content may itself be what asked for
    // the swap.
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    layout()->addWidget(content);
}
