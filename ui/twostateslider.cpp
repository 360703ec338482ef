#include "twostateslider.h"

#include <QPainter>
#include <QPainterPath>

TwoStateSlider::TwoStateSlider(QWidget *parent) : QAbstractButton(parent) {
  setCheckable(true);
  setChecked(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  connect(this, &QAbstractButton::toggled, this, [this] { syncText(); });
}

void TwoStateSlider::setOnCaption(const QString &caption) {
  m_onCaption = caption;
  syncText();
}

void TwoStateSlider::setOffCaption(const QString &caption) {
  m_offCaption = caption;
  syncText();
}

void TwoStateSlider::setOnColor(const QColor &c) {
  m_onColor = c;
  update();
}

void TwoStateSlider::setOffColor(const QColor &c) {
  m_offColor = c;
  update();
}

void TwoStateSlider::syncText() {
  // The button's text is the caption on screen, for accessibility and tests alike.
  setText(caption());
  update();
}

void TwoStateSlider::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const bool on = isChecked();
  const QRectF bar = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const qreal radius = bar.height() / 2;
  QColor fill = on ? m_onColor : m_offColor;
  if (!isEnabled()) fill = fill.lighter(160);
  p.setPen(QPen(fill.darker(140), 1));
  p.setBrush(fill);
  p.drawRoundedRect(bar, radius, radius);

  const qreal knobSize = bar.height() - 4;
  const QRectF knob(on ? bar.right() - 2 - knobSize : bar.left() + 2, bar.top() + 2, knobSize, knobSize);
  p.setPen(QPen(fill.darker(160), 1));
  p.setBrush(isDown() ? QColor(220, 220, 220) : QColor(Qt::white));
  p.drawEllipse(knob);

  const QRectF textArea = on ? QRectF(bar.left() + 6, bar.top(), knob.left() - bar.left() - 8, bar.height())
                             : QRectF(knob.right() + 2, bar.top(), bar.right() - knob.right() - 8, bar.height());
  QFont f = font();
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(textArea, Qt::AlignCenter, caption());
  if (hasFocus()) {
    p.setPen(QPen(Qt::white, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(bar.adjusted(2, 2, -2, -2), radius - 2, radius - 2);
  }
}
