#pragma once
// A round lamp with settable on and off colours (the port lamp, the remote's LED).

#include <QColor>
#include <QWidget>

class LedLamp : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool lit READ isLit WRITE setLit)

 public:
  explicit LedLamp(QWidget *parent = nullptr);

  bool isLit() const { return m_lit; }
  void setLit(bool lit);
  QColor onColor() const { return m_on; }
  QColor offColor() const { return m_off; }
  void setOnColor(const QColor &c);
  void setOffColor(const QColor &c);
  QColor currentColor() const { return m_lit ? m_on : m_off; }
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent *) override;

 private:
  bool m_lit = false;
  QColor m_on{Qt::red};
  QColor m_off{QColor(90, 20, 20)};
};
