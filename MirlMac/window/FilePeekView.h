#pragma once
#include "model/PeekedFile.h"

#include <QWidget>

class AppViewModel;
class CapsuleChip;
class IconButton;
class QPlainTextEdit;

// The read-only quick look at one project file: a header with the file's
// path, a one-line summary (lines and bytes, or why nothing can be shown) and
// Attach, Reveal and Close, and below it the file's text in a monospaced,
// selectable block that scrolls both ways, or a placeholder with the reason.
// It shows whatever the view model's `peekedFile` holds; Escape closes it.
class FilePeekView : public QWidget
{
    Q_OBJECT
public:
    explicit FilePeekView(AppViewModel &model, QWidget *parent = nullptr);

    static constexpr int kMaxHeight = 280;
    // The soft shadow under the pane's bottom rule, inside the widget's height.
    static constexpr int kShadowHeight = 6;

    // The summary under the path: the error, else "<n> lines · <n> bytes".
    static QString metaLine(const PeekedFile &file);

    // Shows `file` in place of what was shown.
    void setFile(const PeekedFile &file);
    const PeekedFile &file() const { return m_file; }
    QPlainTextEdit *textView() const { return m_text; }
    // The pane itself: the widget less the shadow band along its bottom.
    QRectF panelRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyInks();
    QRectF headerRect() const;

    AppViewModel &m_vm;
    PeekedFile m_file;
    QWidget *m_header;
    CapsuleChip *m_attach;
    CapsuleChip *m_reveal;
    IconButton *m_close;
    QPlainTextEdit *m_text;
};
