#pragma once
// A pseudo-terminal pair for tests: the program's ComPort opens the slave
// side, the test plays the box on the master side.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();  // stops the streamer, joins helper threads, closes the master

  bool ok() const { return m_master >= 0; }
  QString slavePath() const { return m_slavePath; }

  // The box sends bytes (blocks until the slave side has taken them all).
  void send(const QByteArray &bytes);
  // What the box received: waits until n bytes came or waitMs passed.
  QByteArray receive(int n, int waitMs = 10000);
  // Waits until what came ends with suffix (or waitMs passed); returns all of it.
  QByteArray receiveUntil(const QByteArray &suffix, int waitMs = 10000);
  // Everything that came within waitMs.
  QByteArray receiveFor(int waitMs);

  // The box goes away: the master side is closed and the slave hangs up.
  void hangUp();
  // Runs f on a helper thread after delayMs (for things that must happen
  // while the program blocks in a read).
  void later(int delayMs, std::function<void()> f);
  // Sends `byte` again and again from a helper thread until stopStreaming().
  void startStreaming(char byte);
  void stopStreaming();

 private:
  // Reads while wantMore(what came) holds, at most limit bytes, for at most waitMs.
  QByteArray receiveWhile(const std::function<bool(const QByteArray &)> &wantMore, qsizetype limit, int waitMs);
  std::atomic<int> m_master{-1};
  QString m_slavePath;
  std::vector<std::thread> m_helpers;
  std::thread m_streamer;
  std::atomic<bool> m_streaming{false};
};
