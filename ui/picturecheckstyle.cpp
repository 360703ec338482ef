/*
 * Paints a check box's indicator from one of two picture files, chosen by the checked state and
 * greyed while disabled. Every other element and metric goes to the base style. Each picture is
 * loaded on its first paint and then kept.
 */
#include "picturecheckstyle.h"

#include <QPainter>
#include <QStyleOption>

namespace {
constexpr int kIndicatorSize = 20;
}

PictureCheckStyle::PictureCheckStyle(const QString &checkedPicture, const QString &uncheckedPicture)
    : m_checkedFile(checkedPicture), m_uncheckedFile(uncheckedPicture) {}

const QIcon &PictureCheckStyle::picture(bool checked) const {
  QIcon &icon = checked ? m_checked : m_unchecked;
  // A null icon means this picture has not been loaded yet, so each file is read at most once.
  if (icon.isNull()) icon = QIcon(checked ? m_checkedFile : m_uncheckedFile);
  return icon;
}

void PictureCheckStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                      const QWidget *widget) const {
  if (element != PE_IndicatorCheckBox) {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    return;
  }
  const QIcon::Mode mode = option->state.testFlag(State_Enabled) ? QIcon::Normal : QIcon::Disabled;
  picture(option->state.testFlag(State_On)).paint(painter, option->rect, Qt::AlignCenter, mode);
}

int PictureCheckStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const {
  // The same number for width and height, so the indicator is a 20 by 20 square.
  if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) return kIndicatorSize;
  return QProxyStyle::pixelMetric(metric, option, widget);
}
