#include "ledlamp.h"

#include <QPainter>
#include <QRadialGradient>

LedLamp::LedLamp(QWidget *parent) : QWidget(parent) {}

void LedLamp::setLit(bool lit) {
  if (m_lit == lit) return;
  m_lit = lit;
  update();
}

void LedLamp::setOnColor(const QColor &c) {
  m_on = c;
  update();
}

void LedLamp::setOffColor(const QColor &c) {
  m_off = c;
  update();
}

void LedLamp::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const int d = qMin(width(), height()) - 2;
  const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
  QRadialGradient g(r.center() - QPointF(d / 6.0, d / 6.0), d / 1.5);
  const QColor c = currentColor();
  g.setColorAt(0, c.lighter(170));
  g.setColorAt(1, c);
  p.setPen(QPen(c.darker(200), 1));
  p.setBrush(g);
  p.drawEllipse(r);
}
