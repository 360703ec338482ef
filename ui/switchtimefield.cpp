#include "switchtimefield.h"

#include "boxrules.h"

namespace {

constexpr int digitCount(int n) { return n < 10 ? 1 : 1 + digitCount(n / 10); }
// The field takes as many digits as the longest time has.
constexpr int MaxDigits = digitCount(boxrules::MaxSwitchTimeMs);

// Only digits, and not more of them than the field takes.
bool isTypedNumber(const QString &text) {
  if (text.isEmpty() || text.size() > MaxDigits) return false;
  for (const QChar c : text)
    if (!c.isDigit()) return false;
  return true;
}
}  // namespace

SwitchTimeField::SwitchTimeField(QWidget *parent) : QSpinBox(parent) {
  setRange(boxrules::MinSwitchTimeMs, boxrules::MaxSwitchTimeMs);
  setSingleStep(boxrules::SwitchTimeStepMs);
}

QValidator::State SwitchTimeField::validate(QString &text, int &pos) const {
  const QValidator::State state = QSpinBox::validate(text, pos);
  if (state != QValidator::Invalid) return state;
  return isTypedNumber(text.trimmed()) ? QValidator::Intermediate : QValidator::Invalid;
}

void SwitchTimeField::fixup(QString &input) const {
  const QString text = input.trimmed();
  if (isTypedNumber(text)) {
    input = QString::number(qBound(minimum(), text.toInt(), maximum()));
    return;
  }
  QSpinBox::fixup(input);
}
