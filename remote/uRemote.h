#pragma once
// The remote window: sixteen keys that send EasyWave key commands or infrared key
// codes through the main window's link, "**" when a key is released, and the EXT
// key that switches the box's extra contact for the set switch time.
//
// Keys react to every mouse button, on press and on release, so their handlers run
// from an event filter rather than from the buttons' clicked signals (which only the
// left button raises).

#include <QList>
#include <QWidget>

#include "app/platform.h"
#include "remote/remotekeys.h"

namespace Ui {
class TFormRemote;
}
class QAbstractButton;

class TFormRemote : public QWidget {
  Q_OBJECT

 public:
  explicit TFormRemote(const Platform &platform, QWidget *parent = nullptr);
  ~TFormRemote() override;

  // Shows the window modeless, centred over the given window.
  void showCentredOver(QWidget *owner);

  // The channel area last chosen (0..3): the tag of the channel-area button last clicked.
  int ChannelArea = 0;

  // --- handlers ------------------------------------------------------------------
  void FormCreate();
  void MakeLayout_EasyWave();
  void MakeLayout_IRCode();
  void ChannelAreabutton1Click(QObject *Sender);
  // State true is "EasyWave", false "Infrared".
  void Selection_RemoteKindStateChanged(QObject *Sender, bool State);
  void Button1MouseDown(QObject *Sender);
  void Button1MouseUp(QObject *Sender);
  void Button24MouseDown(QObject *Sender);

  // The tag of a key or channel-area button: the code it stands for in the layout
  // last applied (see remote/remotekeys.h), or the area 0..3. -1 for anything else.
  static int tagOf(const QObject *component);
  bool infraredLayout() const;
  // Button1..Button16 in order.
  QList<QAbstractButton *> keys() const;

  Ui::TFormRemote *ui;  // the components, by their design names

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
  QList<QAbstractButton *> channelAreaButtons() const;
  int downChannelArea() const;
  void applyLayoutOfSlider();
  void setLampColours(const remotekeys::LampColours &colours);
  void switchLamp(bool lit);
  void showInfraredAddress();
  int infraredAddressByte() const;

  Platform Platform_;
};

extern TFormRemote *FormRemote;
