#include "LaunchFrame.h"

#include "MainContent.h"
#include "SidebarView.h"
#include "session/AppViewModel.h"
#include "theme/MirlTheme.h"
#include "theme/TextContrast.h"

#include <QPainter>

LaunchFrame::LaunchFrame(const AppViewModel &model, QWidget *parent)
    : QWidget(parent), m_showsSidebar(model.showSidebar())
{
}

void LaunchFrame::paintEvent(QPaintEvent *)
{
    // Opaque fills only, each colour laid over the ground beforehand: a
    // translucent fill this large is split across worker threads, and the
    // first one starts them.
    QPainter p(this);
    const QColor ground = MirlTheme::bg();
    p.fillRect(rect(), ground);
    if (!m_showsSidebar)
        return;
    // The sidebar's glass with nothing behind it but the ground: its wash.
    const QColor panel = TextContrast::over(ground, MirlTheme::wash(MirlTheme::FrostRole::sidebar));
    const int width = MainContent::kSidebarWidth;
    const int rule = int(SidebarView::kRuleWidth);
    p.fillRect(QRect(0, 0, width - rule, height()), panel);
    p.fillRect(QRect(width - rule, 0, rule, height()),
               TextContrast::over(panel, QColor::fromRgbF(1, 1, 1, float(SidebarView::kRuleOpacity))));
}
