#pragma once
#include "chat/MessageInks.h"

#include <QAbstractButton>
#include <QWidget>
#include <optional>

class CodeCopyButton;
class InkLabel;
class QPainter;

// One fenced code block of a message: a rounded card with a header bar that
// names the language and offers a copy button, over the code in a monospaced,
// wrapping text that grows to fit every line (it never scrolls). The code is
// selectable like the reply around it: a drag selects, a double click takes a
// word, Ctrl+C copies plain text, Ctrl+A selects it all. The copy button is
// left out while the message is still streaming. The code's layout is cached
// per width, so a paint only draws.
class CodeBlockView : public QWidget
{
    Q_OBJECT
public:
    // How long "Copied" shows after a click, in milliseconds.
    static constexpr int kCopiedResetMs = 1200;

    explicit CodeBlockView(QWidget *parent = nullptr);

    std::optional<QString> language() const { return m_language; }
    QString code() const { return m_code; }
    bool isLiveStream() const { return m_liveStream; }
    // Sets what the card shows; unchanged values cost nothing.
    void setBlock(const std::optional<QString> &language, const QString &code, bool liveStream);

    // The header's label before its upper-case transform: the language, or
    // "code" when there is none or it is empty.
    QString label() const;
    // Whether the copy button shows its confirmation.
    bool isCopied() const { return m_copied; }
    // The copy button; hidden while the message streams.
    QAbstractButton *copyButton() const;
    // Puts the exact code on the clipboard and shows "Copied" for 1.2 s.
    void copy();

    // What the card lies on and the ink chosen on a surface: the code reads
    // on the card laid over it, its label on the header band. Unset, the
    // skin's text colours.
    void setGround(MessageInks::Ground ground);
    // What the card paints under `rect` of `place` (over the ground); invalid
    // colours without a ground.
    MessageInks::Span cardSurface(const QWidget *place, const QRectF &rect) const;

    // The selectable code text.
    InkLabel *codeLabel() const { return m_codeLabel; }
    // Times the code text was laid out (a new width, text or font).
    int layoutCount() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    double headerHeight() const;
    // The height of the code text in a card of `width`, laid out unless it
    // already is at that width.
    double codeHeight(int width) const;
    // The card's height at `width`.
    double cardHeight(int width) const;
    void placeChildren();
    // The language caption in the header band of height `header`.
    void paintCaption(QPainter &p, double header);

    std::optional<QString> m_language;
    QString m_code;
    bool m_liveStream = false;
    bool m_copied = false;
    CodeCopyButton *m_button = nullptr;
    InkLabel *m_codeLabel = nullptr;
    MessageInks::Ground m_ground;
};

// The header's copy button: a plain symbol and title, "Copy" with
// "doc.on.doc", or "Copied" with "checkmark" while confirming.
class CodeCopyButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit CodeCopyButton(QWidget *parent = nullptr);
    void setCopied(bool copied);
    bool isCopied() const { return m_copied; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    static QSize measure(const QFont &font);
    bool m_copied = false;
    bool m_hovered = false;
};
