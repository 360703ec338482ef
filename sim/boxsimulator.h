#pragma once
// A simulated Zuvanto box on a pseudo-terminal.
//
// The simulator answers on a thread of its own, so a caller that reads replies
// synchronously and busy-waits on its user-interface thread (as the program does)
// still gets its answers; nothing here needs the caller's event loop.
//
// Commands arrive without terminator; the byte stream is cut by the shape of each
// command: "*D" "*V" "*e" "**" "*U" are two bytes, "*a" "*c" "*E" three (the third
// byte "?" makes "*c?" and "*E?" queries), "*t" "*i" four. A byte that cannot start
// a command is skipped, as is "*" followed by an unknown letter. Like the box
// itself, the simulator cannot tell "*E" + 0x3F (a switch time of 6300 ms) from the
// query "*E?"; it answers it as the query.
//
// Replies: "*D" -> "*D" + identification + LF; "*V" -> "*V" + 4 version digits + LF;
// "*c?" -> "*c" + byte + LF; "*E?" -> "*E" + byte + LF. "*a", "*c", "*E" + nn change
// the box's settings; "*t", "*i", "*e", "**" are taken without reply; "*U" sends the
// box into its bootloader (see sim/simbus.h for the bus-folder protocol).
//
// Every received byte is recorded with the time it was read (ms on a monotonic
// clock that starts when the simulator is constructed).

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

struct BoxSimOptions {
  // What the box reports and holds; "*a", "*c", "*E" + nn and a flashed image
  // change these while it runs (options() shows the current values).
  QByteArray identification = "Zuvanto for EasyWave";
  QByteArray versionDigits = "0107";  // sent as they are; any 4 bytes
  quint8 compatible = 0x00;           // "*c?" payload byte
  quint8 switchTime = 0x0A;           // "*E?" payload byte, units of 100 ms
  quint8 irAddress = 0x0C;            // last "*a" byte

  // Timing
  int replyDelayMs = 0;         // slow box: each reply starts this long after its command
  int replyByteGapMs = 0;       // pause between the bytes of a reply
  int bootloaderDelayMs = 300;  // from "*U" until the bootloader appears on the bus
  int restartDelayMs = 300;     // from the flasher's launch until the box is back

  // Faults
  bool silent = false;                   // answers nothing at all
  bool noIdentification = false;         // "*D" unanswered
  bool nonHexVersion = false;            // third version digit sent as "G" (0107 -> 01G7)
  bool versionWithoutLf = false;         // "*V" line lacks its LF
  bool identificationWithoutLf = false;  // "*D" line lacks its LF
  bool longIdentification = false;       // identification of longIdentificationText()
  bool garbage = false;                  // streams unasked random bytes
  int garbageIntervalMs = 100;           //   one burst of 1..16 bytes per interval
  bool endlessIdentification = false;    // "*D" + identification bytes forever, no LF
  bool echo = false;                     // no box: sends each command back as it came,
                                         //   and answers nothing
  int unplugAfterBytes = 0;              // > 0: pulls the plug once this many bytes
                                         //   came in on the current port (answering
                                         //   complete commands among them first)
  quint32 randomSeed = 1;                // garbage is reproducible
};

class BoxSimulator : public QObject {
  Q_OBJECT
 public:
  enum class State {
    Off,         // not started, unplugged, or the plug was pulled
    Serial,      // running as the serial device; portName() is valid
    Bootloader,  // after "*U" until the firmware is launched again
  };
  Q_ENUM(State)

  explicit BoxSimulator(const BoxSimOptions &options = {}, QObject *parent = nullptr);
  ~BoxSimulator() override;  // unplugs

  // Starts the box on a new pseudo-terminal without a bus folder. False (with a
  // reason) when it is already running or no pseudo-terminal can be opened.
  bool start(QString *error = nullptr);
  // Starts the box and plugs it into the bus folder as <instance>.box. Several
  // simulators may share one folder with distinct instance names.
  bool plugIn(const QString &busDir, const QString &instance = QStringLiteral("SIM1"), QString *error = nullptr);
  // Pulls the plug: hangs up the pseudo-terminal (readers see a hang-up), removes
  // the box's or bootloader's bus files and stops the thread. May be called in
  // any state; the simulator can be plugged in again afterwards.
  void unplug();

  // Starts the firmware of a box in its bootloader without the flasher stand-in
  // (as its "launch" does); versionDigits, when given, is the new version.
  void launch(const QByteArray &versionDigits = {});

  State state() const;
  bool waitForState(State state, int timeoutMs) const;
  QString portName() const;  // pty slave path, e.g. "/dev/pts/7"; empty unless Serial
  QString busDir() const;
  QString instance() const;
  QString busFilePath() const;  // the box's or the bootloader's file now on the bus; may be empty

  BoxSimOptions options() const;
  // Takes effect at once for the faults, timings and reported values.
  void setOptions(const BoxSimOptions &options);

  // The record of received bytes; thread-safe.
  QByteArray received() const;
  QList<qint64> receivedTimes() const;  // one per byte, ms, non-decreasing
  void clearReceived();
  bool waitForReceived(int nBytes, int timeoutMs) const;  // true once >= nBytes are recorded

  // What the flasher did to this box's bootloader, oldest first: "flash <path>",
  // "failed <path>", "eeprom <path>", "launch". Includes the records of a bootloader
  // that is still waiting for its launch.
  QStringList flashLog() const;

  static QByteArray longIdentificationText(int length = 300);

 signals:
  // Emitted from the simulator's thread (connections to other threads are queued).
  void stateChanged(BoxSimulator::State state);

 private:
  struct Private;
  std::unique_ptr<Private> d;
  void run();
};
