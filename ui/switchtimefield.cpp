#include "switchtimefield.h"

#include <QLineEdit>
#include <QTimer>

#include "boxrules.h"

namespace {

constexpr int digitCount(int n) { return n < 10 ? 1 : 1 + digitCount(n / 10); }
// The field takes as many digits as the longest time has.
constexpr int MaxDigits = digitCount(boxrules::MaxSwitchTimeMs);
// The box gets the switch time this long after the last change, never earlier.
constexpr int SettleMs = 2000;

// Only digits, and not more of them than the field takes.
bool isTypedNumber(const QString &text) {
  if (text.isEmpty() || text.size() > MaxDigits) return false;
  for (const QChar c : text)
    if (!c.isDigit()) return false;
  return true;
}

// The switch time as the field's text says it. The spin box's value() does not
// follow typed text that lies outside the bounds (it keeps the last valid value),
// while the box must get what the user sees: an empty field counts as 0, text that
// is no number as the lower bound.
int timeFromText(const QSpinBox &field) {
  const QString text = field.cleanText().trimmed();
  if (text.isEmpty()) return 0;
  bool ok = false;
  int value = text.toInt(&ok);
  if (!ok) value = field.locale().toInt(text, &ok);
  return ok ? value : field.minimum();
}

}  // namespace

SwitchTimeField::SwitchTimeField(QWidget *parent) : QSpinBox(parent), m_settleTimer(new QTimer(this)) {
  setRange(boxrules::MinSwitchTimeMs, boxrules::MaxSwitchTimeMs);
  setSingleStep(boxrules::SwitchTimeStepMs);
  m_settleTimer->setSingleShot(true);
  m_settleTimer->setInterval(SettleMs);
  // A coarse timer may fire up to 5 % early.
  m_settleTimer->setTimerType(Qt::PreciseTimer);
  connect(m_settleTimer, &QTimer::timeout, this, [this] { emit settled(settleText()); });

  // Every change of the text restarts the wait, whoever makes it: typing, stepping,
  // bounding on focus loss, or the handshake. No single signal of the spin box says
  // all of that: its textChanged follows the value only (not typed text below the
  // bounds, nor an emptied field), its editor's textChanged is silent while the spin
  // box rewrites the editor, and bounding typed text on focus loss may change the
  // text without changing the value. So all three places look, and the wait restarts
  // once for each new text.
  m_text = text();
  connect(this, &QSpinBox::textChanged, this, &SwitchTimeField::onTextMayHaveChanged);
  connect(this, &QSpinBox::editingFinished, this, &SwitchTimeField::onTextMayHaveChanged);
  connect(lineEdit(), &QLineEdit::textChanged, this, &SwitchTimeField::onTextMayHaveChanged);
}

void SwitchTimeField::onTextMayHaveChanged() {
  if (text() == m_text) return;
  m_text = text();
  m_settleTimer->start();
}

bool SwitchTimeField::isSettling() const { return m_settleTimer->isActive(); }

std::optional<int> SwitchTimeField::settleNow() {
  if (!isSettling()) return std::nullopt;
  return settleText();
}

int SwitchTimeField::settleText() {
  m_settleTimer->stop();
  // Typed text may lie beyond the bounds while the field has the focus; the box only
  // ever gets a time within them, and the field shows the time it got.
  const int value = qBound(minimum(), timeFromText(*this), maximum());
  if (cleanText() != QString::number(value)) {
    // The spin box rewrites its text without a signal when the value stays the same.
    setValue(value);
    m_text = text();
    m_settleTimer->stop();  // the new text is the one settled on
  }
  return value;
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
