#include "windowfit.h"

#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidget>

namespace {

void moveChildrenIntoScrollArea(QWidget *window) {
  const QSize designed = window->size();
  auto *content = new QWidget;
  content->setObjectName(QStringLiteral("content"));
  content->setFixedSize(designed);
  for (QWidget *child : window->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow()) continue;
    const bool shown = !child->isHidden();
    child->setParent(content);  // keeps the child's place, and hides it
    if (shown) child->show();
  }
  auto *scroll = new QScrollArea(window);
  scroll->setObjectName(QStringLiteral("contentScrollArea"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setAlignment(Qt::AlignCenter);
  scroll->setWidget(content);
  // The viewport does not take the focus: Tab goes straight to the controls.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto *layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
}

}  // namespace

void fitToScreen(QWidget *window) {
  if (!window->layout()) {
    const QSize designed = window->size();
    const bool fixed = window->minimumSize() == window->maximumSize();
    moveChildrenIntoScrollArea(window);
    // The layout asks for little room; a window of fixed size stays fixed where it fits.
    if (fixed) window->setFixedSize(designed);
    window->resize(designed);
  }
  boundToScreen(window);
}

namespace {

// A window cut in height scrolls; its vertical scroll bar takes room from the right edge
// of the content, which would then need a horizontal scroll bar as well. The window is
// made wider by the bar, as far as the screen allows.
void widenForScrollBar(QWidget *window, const QSize &room) {
  auto *scroll = window->findChild<QScrollArea *>(QStringLiteral("contentScrollArea"), Qt::FindDirectChildrenOnly);
  if (!scroll || !scroll->widget() || window->height() >= scroll->widget()->height()) return;
  const int bar = scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll);
  const int wanted = qMin(scroll->widget()->width() + bar, room.width());
  if (window->width() >= wanted) return;
  window->setMaximumWidth(qMax(window->maximumWidth(), wanted));
  window->setMinimumWidth(qMin(wanted, room.width()));
  window->resize(wanted, window->height());
}

}  // namespace

void boundToScreen(QWidget *window) {
  const QScreen *screen = window->screen();
  if (!screen) return;
  const QSize room = screen->availableGeometry().size();
  if (window->minimumWidth() > room.width() || window->minimumHeight() > room.height()) {
    const QSize least = window->layout() ? window->layout()->minimumSize() : QSize(0, 0);
    window->setMinimumSize(least.boundedTo(room));
  }
  if (window->width() > room.width() || window->height() > room.height())
    window->resize(window->size().boundedTo(room));
  widenForScrollBar(window, room);
}
