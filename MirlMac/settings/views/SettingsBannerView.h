#pragma once
#include "settings/SettingsBanner.h"

#include <QColor>
#include <QWidget>

class QLabel;
class SymbolGlyph;

// The settings window's status banner: the symbol of the banner's kind and
// its text (selectable, wrapping without a limit, the symbol beside the first
// line), 12 points in from a rounded fill with a 1-point border of the skin.
// Success and info follow the skin; an error is the same red under every skin.
class SettingsBannerView : public QWidget
{
    Q_OBJECT
public:
    static constexpr double kPadding = 12;
    static constexpr double kSpacing = 10;
    static constexpr double kRadius = 10;
    static constexpr double kTintFillOpacity = 0.12; // success and error fills
    static inline const char *kErrorHex = "#F25247";

    explicit SettingsBannerView(QWidget *parent = nullptr);

    SettingsBanner banner() const { return m_banner; }
    void setBanner(const SettingsBanner &banner);

    // The colours of a kind under the current skin.
    static QColor tint(SettingsBanner::Kind kind);
    static QColor fill(SettingsBanner::Kind kind);
    static QString symbol(SettingsBanner::Kind kind);

    QLabel *textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void applyColors();

    SettingsBanner m_banner;
    SymbolGlyph *m_glyph;
    QLabel *m_text;
};
