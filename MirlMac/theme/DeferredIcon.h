#pragma once
#include <QIcon>
#include <functional>

// An icon whose pictures are made when it is first drawn or measured, not
// when it is handed out: a control that may never show its icon (a menu
// bar's overflow button, say) then costs nothing at start-up. Copies share
// the one icon, made once.
namespace DeferredIcon {

// The icon `make` answers, asked for on first use (on the thread that uses it).
QIcon of(std::function<QIcon()> make);

} // namespace DeferredIcon
