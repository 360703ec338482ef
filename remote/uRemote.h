#pragma once
// The remote window: sixteen keys sending EasyWave or infrared key commands.

#include <QWidget>

#include "app/platform.h"

class TFormRemote : public QWidget {
  Q_OBJECT

 public:
  explicit TFormRemote(const Platform &platform, QWidget *parent = nullptr);
  ~TFormRemote() override;

  // Shows the window modeless, centred over the given window.
  void showCentredOver(QWidget *owner);

 private:
  Platform Platform_;
};

extern TFormRemote *FormRemote;
