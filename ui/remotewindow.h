#pragma once
// The remote window: sixteen keys that send EasyWave key commands or infrared key
// codes through the box session, "**" when a key is released, and the EXT
// key that switches the box's extra contact for the set switch time.
//
// Keys react to every mouse button, on press and on release, so their handlers run
// from an event filter rather than from the buttons' clicked signals (which only the
// left button raises).

#include <QWidget>
#include <functional>

#include "platform.h"
#include "remotekeys.h"

namespace Ui {
class RemoteWindow;
}
class BoxSession;
class QAbstractButton;
class QButtonGroup;

class RemoteWindow : public QWidget {
  Q_OBJECT

 public:
  // switchTimeMs: how long the extra contact stays switched, as the main window's
  // field shows it (not yet sent to the box, perhaps).
  RemoteWindow(const Platform &platform, BoxSession &session, std::function<int()> switchTimeMs,
               QWidget *parent = nullptr);
  ~RemoteWindow() override;

  // Shows the window modeless, centred over the given window.
  void showCentredOver(QWidget *owner);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void showEvent(QShowEvent *event) override;

 private:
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
  void setLampColours(const remotekeys::LampColours &colours);
  void switchLamp(bool lit);
  void showInfraredAddress();
  int infraredAddressByte() const;

  Ui::RemoteWindow *ui;
  // Keys by their number 0..15, channel-area buttons by their area 0..3.
  QButtonGroup *m_keys = nullptr;
  QButtonGroup *m_channelAreas = nullptr;
  Platform m_platform;
  BoxSession &m_session;
  std::function<int()> m_switchTimeMs;
};
