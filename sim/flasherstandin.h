#pragma once
// The flasher stand-in: a program (zuvanto-flasher-sim) that behaves like
// dfu-programmer 1.1.0 towards the simulated bootloader of the bus folder
// (see sim/simbus.h). All its messages go to standard error.
//
//   zuvanto-flasher-sim [--bus DIR] [stand-in options] <dfu-programmer arguments>
//
// Stand-in options (all before the dfu-programmer arguments):
//   --bus DIR          the bus folder holding the simulated bootloader
//   --old-version      behave like Debian's 0.6.1: "--version" prints
//                      "dfu-programmer 0.6.1" and exits 1, the program's command
//                      lines print the usage text and exit 1
//   --write-error      the flash run fails part-way: " X  ERROR", then
//                      "Memory write error, use debug for more info.", exit 1
//   --exit-code N      a successful flash run still exits with N
//   --hang             the flash run stops after its first blocks and sleeps until killed
//   --launch-error     "launch" starts the firmware, then reports
//                      "dfu-programmer: failed to release interface 0." and exits 1
//   --block-delay MS   pause after each of the 32 blocks (default 20)
//
// dfu-programmer arguments understood:
//   --version
//   atxmega32a4u flash [--force] [--eeprom] [--suppress-bootloader-mem]
//                      [--suppress-validation] FILE
//   atxmega32a4u launch [--no-reset]
// Without a bootloader on the bus: "dfu-programmer: no device present.", exit 3.
//
// Each run is recorded in <bus>/.flasher.runs (see flasherStandInRuns).
//
// Flashing: a FILE that cannot be read gives "Error opening the file." (exit 1).
// A FILE whose content begins with ":" is read as Intel HEX ("Error parsing the
// line." when it is not); its data span is the byte count shown. Any other
// content counts as a placeholder image of 0x1A40 bytes (flash) or 0x200 bytes
// (EEPROM). The version the box reports after the launch comes from the image's
// file name ("... V1.09.hex" gives 0109); a name without version keeps the old one.

#include <QString>
#include <QStringList>

struct FlasherStandInOptions {
  QString program;  // the stand-in program; empty: zuvanto-flasher-sim beside this program
  bool oldVersion = false;
  bool writeError = false;
  int exitCodeAfterSuccess = 0;
  bool hang = false;
  bool launchError = false;
  int blockDelayMs = 20;
};

// Writes an executable shell script "dfu-programmer" into folder that runs the
// stand-in with --bus busDir and the chosen faults, passing its own arguments on.
// Returns the script's path, or an empty text (and the reason in *error).
QString installFlasherStandIn(const QString &folder, const QString &busDir, const FlasherStandInOptions &options = {},
                              QString *error = nullptr);

// The stand-in's command-line options for the chosen faults (without --bus).
QStringList flasherStandInArguments(const FlasherStandInOptions &options);

// Every run of the stand-in on busDir so far, in order, one entry per run: its working
// folder and its dfu-programmer arguments (without the stand-in options), separated
// by tabs.
QStringList flasherStandInRuns(const QString &busDir);

// The stand-in program's body; args without the program name. Returns the exit code.
int runFlasherStandIn(const QStringList &args);
