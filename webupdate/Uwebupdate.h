#pragma once
// The web update window: checks the maker's server for a newer program.

#include <QWidget>

#include "app/platform.h"

class TFormwebupdate : public QWidget {
  Q_OBJECT

 public:
  explicit TFormwebupdate(const Platform &platform, QWidget *parent = nullptr);
  ~TFormwebupdate() override;

  void CheckAutoUpdate();
  void showStartbutton();

 private:
  Platform Platform_;
};

extern TFormwebupdate *Formwebupdate;
