#pragma once
// A round lamp with settable on and off colours (the port lamp, the remote's LED).

#include <QColor>
#include <QWidget>

class LedLamp : public QWidget {
  Q_OBJECT
  Q_PROPERTY(bool lit READ isLit WRITE setLit)

 public:
  explicit LedLamp(QWidget *parent = nullptr);

  bool isLit() const { return lit_; }
  void setLit(bool lit);
  QColor onColor() const { return on_; }
  QColor offColor() const { return off_; }
  void setOnColor(const QColor &c);
  void setOffColor(const QColor &c);
  QColor currentColor() const { return lit_ ? on_ : off_; }
  QSize sizeHint() const override { return {20, 20}; }

 protected:
  void paintEvent(QPaintEvent *) override;

 private:
  bool lit_ = false;
  QColor on_{Qt::red};
  QColor off_{QColor(90, 20, 20)};
};
