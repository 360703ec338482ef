#pragma once
// The outside flasher dfu-programmer: where it is, whether it is new enough, the
// command lines that write the box's image and EEPROM and start its firmware, and how
// a run's success is read from what it printed.

#include <QString>
#include <QStringList>

// The box's microcontroller as the flasher names it.
inline constexpr char kFlasherTarget[] = "atxmega32a4u";

// The flasher's program file: "dfu-programmer" in the firmware folder when it is an
// executable file there, otherwise the one found on PATH; empty when there is none.
QString locateFlasher(const QString &firmwareFolder);

struct FlasherVersion {
  bool found = false;  // the program could be run
  bool known = false;  // its version could be read from what it printed
  int major = 0, minor = 0, patch = 0;
  QString program;  // the program file that was asked
  QString text;     // what it printed, for the log
  QString error;    // why it could not be run (when !found)
  QString toString() const { return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch); }
};

// The version a flasher reports in its "--version" output ("dfu-programmer 1.1.0"),
// read whatever its exit code (0.6.1 exits with 1 after printing it).
FlasherVersion parseFlasherVersion(const QString &output);

// Runs `flasherPath --version` (in a pseudo-terminal, like the flashing runs) and reads
// the version. An empty or missing path gives found == false.
FlasherVersion queryFlasherVersion(const QString &flasherPath, int timeLimitMs = 20000);

// Older flashers lack "--force", "--eeprom", "launch" and "--no-reset", and before 0.7.2
// silently leave out the image's top 4 KiB of an XMEGA's application flash.
inline constexpr int kFlasherMinMajor = 0, kFlasherMinMinor = 7, kFlasherMinPatch = 2;
bool flasherVersionSufficient(const FlasherVersion &v);

// The message that stops the update when the flasher is missing or too old; empty when
// the flasher will do. Names the version needed.
QString flasherProblem(const FlasherVersion &v);

// Arguments of the three runs (the program is the flasher; the working folder is the
// firmware folder, so a bare image name is found there).
QStringList imageRunArguments(const QString &image);
QStringList eepromRunArguments(const QString &eepromFile);
QStringList launchRunArguments();

// Whether one flasher run succeeded: its own output holds " Success" (a blank before
// it, as a console shows it at the end of the progress bar).
bool flasherRunSucceeded(const QString &runOutput);
