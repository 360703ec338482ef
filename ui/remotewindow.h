#pragma once
// The remote window: sixteen keys that send EasyWave key commands or infrared key
// codes through the box session, "**" when a key is released, and the EXT
// key that switches the box's extra contact for the set switch time.
//
// Keys react to every mouse button, on press and on release, so their handlers run
// from an event filter rather than from the buttons' clicked signals (which only the
// left button raises). The filter also takes Space, Return and Enter on a key that has
// the focus: the key goes down and up with the keyboard key, sending what a mouse
// press and release send.

#include <QWidget>

#include "platform.h"

namespace Ui {
class RemoteWindow;
}
class BoxSession;
class QAbstractButton;
class QButtonGroup;

class RemoteWindow : public QWidget {
  Q_OBJECT

 public:
  // The extra contact stays switched for the session's switch time: the one the user
  // gave (not yet sent to the box, perhaps) or the box reported.
  RemoteWindow(const Platform &platform, BoxSession &session, QWidget *parent = nullptr);
  ~RemoteWindow() override;

  // Shows the window modeless, centred over the given window.
  void showCentredOver(QWidget *owner);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  // Runs the press (ext: of EXT, else of the key with that number) or the release;
  // true when the press raised the error report.
  bool pressOrRelease(bool press, bool ext, int key);
  bool mouseEvent(QAbstractButton *button, bool ext, int key, QEvent *event);
  bool keyEvent(QAbstractButton *button, bool ext, int key, QEvent *event);
  void setTabOrder();
  void nameKeys();
  void createButtonGroups();
  void applyLayout();
  void applyEasyWaveLayout();
  void applyInfraredLayout();
  void onChannelAreaClicked(int area);
  void onKeyPressed(int key);
  void onKeyReleased();
  void onExtraContactPressed();
  bool infraredLayout() const;
  int channelArea() const;
  void setLampColours(bool infrared);
  void switchLamp(bool lit);
  void showInfraredAddress();
  int infraredAddressByte() const;

  Ui::RemoteWindow *ui;
  // Keys by their number 0..15, channel-area buttons by their area 0..3.
  QButtonGroup *m_keys = nullptr;
  QButtonGroup *m_channelAreas = nullptr;
  // The key or EXT held down by the keyboard, until its keyboard key comes up.
  QAbstractButton *m_keyboardDown = nullptr;
  Platform m_platform;
  BoxSession &m_session;
};
