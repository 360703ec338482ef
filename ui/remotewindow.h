#pragma once
// The remote window: sixteen keys that send EasyWave key commands or infrared key
// codes through the box session, "**" when a key is released, and the EXT
// key that switches the box's extra contact for the set switch time.
//
// Keys react to every mouse button, on press and on release, so their handlers run
// from an event filter rather than from the buttons' clicked signals (which only the
// left button raises).

#include <QList>
#include <QWidget>

#include "platform.h"
#include "remotekeys.h"

namespace Ui {
class RemoteWindow;
}
class BoxSession;
class QAbstractButton;

class RemoteWindow : public QWidget {
  Q_OBJECT

 public:
  // The extra contact stays switched for the session's switch time: the one the user
  // gave (not yet sent to the box, perhaps) or the box reported.
  RemoteWindow(const Platform &platform, BoxSession &session, QWidget *parent = nullptr);
  ~RemoteWindow() override;

  // Shows the window modeless, centred over the given window.
  void showCentredOver(QWidget *owner);

  // The channel area last chosen (0..3): the tag of the channel-area button last clicked.
  int channelArea = 0;

  // --- handlers ------------------------------------------------------------------
  void onCreated();
  void applyEasyWaveLayout();
  void applyInfraredLayout();
  void onChannelAreaClicked(QObject *sender);
  // A true state is "EasyWave", false "Infrared".
  void onRemoteKindChanged(QObject *sender, bool state);
  void onKeyPressed(QObject *sender);
  void onKeyReleased(QObject *sender);
  void onExtraContactPressed(QObject *sender);

  // The tag of a key or channel-area button: the code it stands for in the layout
  // last applied (see device/remotekeys.h), or the area 0..3. -1 for anything else.
  static int tagOf(const QObject *component);
  bool infraredLayout() const;
  // keyButton1..keyButton16 in order.
  QList<QAbstractButton *> keys() const;

  Ui::RemoteWindow *ui;  // the components, by their design names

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

  Platform m_platform;
  BoxSession &m_session;
};
