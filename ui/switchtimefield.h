#pragma once
// The extra-contact switch time field of the settings panel.
//
// QSpinBox refuses typed digits that take the text above its maximum, so 20000
// could not be typed at all: the last digit was dropped and 2000 sent. Here the
// field takes up to five digits as typed, and the focus loss brings the number
// within the bounds (20000 becomes 10000), as it already does below the minimum.
// The bounds and the step are the box's, set here rather than in the design.

#include <QSpinBox>

class SwitchTimeField : public QSpinBox {
  Q_OBJECT

 public:
  explicit SwitchTimeField(QWidget *parent = nullptr);

 protected:
  QValidator::State validate(QString &text, int &pos) const override;
  void fixup(QString &input) const override;
};
