#include "ui/switchtimefield.h"

namespace {
// Only digits, and not more of them than the field takes.
bool isTypedNumber(const QString &text) {
  if (text.isEmpty() || text.size() > SwitchTimeField::MaxDigits)
    return false;
  for (const QChar c : text)
    if (!c.isDigit())
      return false;
  return true;
}
}  // namespace

QValidator::State SwitchTimeField::validate(QString &text, int &pos) const {
  const QValidator::State state = QSpinBox::validate(text, pos);
  if (state != QValidator::Invalid)
    return state;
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
