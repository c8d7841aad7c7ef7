#include "LaunchFrame.h"

#include "MainContent.h"
#include "SidebarView.h"
#include "session/AppViewModel.h"
#include "theme/MirlTheme.h"

#include <QPainter>

LaunchFrame::LaunchFrame(const AppViewModel &model, QWidget *parent)
    : QWidget(parent), m_showsSidebar(model.showSidebar())
{
}

void LaunchFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), MirlTheme::bg());
    if (!m_showsSidebar)
        return;
    // The sidebar's glass with nothing behind it but the ground: its wash.
    const QRectF sidebar(0, 0, MainContent::kSidebarWidth, height());
    p.fillRect(sidebar, MirlTheme::wash(MirlTheme::FrostRole::sidebar));
    p.fillRect(QRectF(sidebar.right() - SidebarView::kRuleWidth, 0, SidebarView::kRuleWidth, height()),
               QColor::fromRgbF(1, 1, 1, float(SidebarView::kRuleOpacity)));
}
