#pragma once
// A two-state slider: a rounded bar whose knob sits at one end. The on state shows
// its caption on its own colour (knob right), the off state likewise (knob left).
// A click or the space key switches the state; toggled(bool) reports every change.

#include <QAbstractButton>
#include <QColor>
#include <QString>

class TwoStateSlider : public QAbstractButton {
  Q_OBJECT
  Q_PROPERTY(QString onCaption READ onCaption WRITE setOnCaption)
  Q_PROPERTY(QString offCaption READ offCaption WRITE setOffCaption)
  Q_PROPERTY(QColor onColor READ onColor WRITE setOnColor)
  Q_PROPERTY(QColor offColor READ offColor WRITE setOffColor)

 public:
  explicit TwoStateSlider(QWidget *parent = nullptr);

  QString onCaption() const { return m_onCaption; }
  QString offCaption() const { return m_offCaption; }
  void setOnCaption(const QString &caption);
  void setOffCaption(const QString &caption);
  QColor onColor() const { return m_onColor; }
  QColor offColor() const { return m_offColor; }
  void setOnColor(const QColor &c);
  void setOffColor(const QColor &c);

  // The caption of the current state.
  QString caption() const { return isChecked() ? m_onCaption : m_offCaption; }
  QSize sizeHint() const override { return {102, 25}; }

 protected:
  void paintEvent(QPaintEvent *) override;

 private:
  void syncText();
  QString m_onCaption;
  QString m_offCaption;
  QColor m_onColor{0, 90, 200};
  QColor m_offColor{200, 30, 30};
};
