#pragma once
// The extra-contact switch time field of the settings panel.
//
// QSpinBox refuses typed digits that take the text above its maximum, so 20000
// could not be typed at all: the last digit was dropped and 2000 sent. Here the
// field takes up to five digits as typed, and the focus loss brings the number
// within the bounds (20000 becomes 10000), as it already does below the minimum.
// The bounds and the step are the box's, set here rather than in the design.
//
// A time is settled two seconds after the user stops changing the field: settled()
// then says the time the box is to get, and the field shows that time.

#include <QSpinBox>
#include <optional>

class QTimer;

class SwitchTimeField : public QSpinBox {
  Q_OBJECT

 public:
  explicit SwitchTimeField(QWidget *parent = nullptr);

  // A change of the text waits for its two seconds.
  bool isSettling() const;
  // Ends the wait at once: the time the change settles on, shown in the field, or
  // nothing when no change waits. settled() is not raised for it.
  std::optional<int> settleNow();

 signals:
  void settled(int ms);

 protected:
  QValidator::State validate(QString &text, int &pos) const override;
  void fixup(QString &input) const override;

 private:
  void onTextMayHaveChanged();
  int settleText();

  QTimer *m_settleTimer = nullptr;
  QString m_text;  // the text as last seen, so that each new text restarts the wait once
};
