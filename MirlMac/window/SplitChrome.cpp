/*
 * Keeps one never-destroyed record of the focused session and signals only real changes.
 */
#include "SplitChrome.h"

SplitChrome &SplitChrome::shared()
{
    static SplitChrome *record = new SplitChrome();
    return *record;
}

void SplitChrome::focus(const QUuid &id)
{
    if (m_focusedID == id)
        return;
    m_focusedID = id;
    Q_EMIT focusedIDChanged();
}
