#pragma once
// The simulated USB bus: a folder standing in for the system's USB bus.
//
// Each regular file in the folder whose name does not begin with "." is one
// plugged-in USB device. Its first line is the device path in the system's
// interface-path form, its optional second line the serial port the device
// provides. Writers create a file under a dot-name and rename it into place, so a
// reader never sees a half-written file; removing the file unplugs the device.
//
// Files the box simulator and the flasher stand-in use (instance = the USB
// instance name of one simulated box, e.g. "SIM1"):
//
//   <instance>.box            the box as its serial device:
//                               \\?\USB#VID_2C4E&PID_7D31#<instance>#{a5dcbf10-...}
//                               /dev/pts/N
//   <instance>.dfu            the box in its DFU bootloader (no port line):
//                               \\?\USB#VID_03EB&PID_2FE4#<instance>#{a5dcbf10-...}
//   .<instance>.dfu.memory    what the flasher has written into the bootloader since
//                             it appeared, one record per line:
//                               flash <absolute image path>
//                               version <4 hex digits>   (the flashed image's version)
//                               failed <absolute image path>
//                               eeprom <absolute EEPROM file path>
//   .<instance>.dfu.launch    written by the flasher's "launch": the bootloader
//                             starts the firmware. The simulator then removes the
//                             three bootloader files and, after its restart delay,
//                             plugs the box back in (new port) reporting the last
//                             "version" record, or its old version when there is none.
//
// The flasher stand-in talks to the first bootloader file by name, as the real
// flasher talks to the first matching device on the bus.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace SimBus {

inline constexpr const char *kInterfaceGuid = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// "\\?\USB#VID_2C4E&PID_7D31#<instance>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"
QString boxDevicePath(const QString &instance);
// "\\?\USB#VID_03EB&PID_2FE4#<instance>#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"
QString bootloaderDevicePath(const QString &instance);

// An instance name must be usable as a file name and as a device-path field.
bool isValidInstance(const QString &instance);

QString boxFile(const QString &busDir, const QString &instance);         // <bus>/<instance>.box
QString bootloaderFile(const QString &busDir, const QString &instance);  // <bus>/<instance>.dfu
QString memoryFile(const QString &bootloaderFilePath);                   // <bus>/.<instance>.dfu.memory
QString launchFile(const QString &bootloaderFilePath);                   // <bus>/.<instance>.dfu.launch

// The bootloader files on the bus (first line names 03EB:2FE4), sorted by name.
QStringList bootloaderFiles(const QString &busDir);

// Writes under a dot-name beside the target, then renames it into place.
bool writeFileAtomically(const QString &path, const QByteArray &content, QString *error = nullptr);
// Adds one line to a file, keeping the rename-into-place rule.
bool appendLineAtomically(const QString &path, const QByteArray &line, QString *error = nullptr);

// The version an image file name carries: "Zuvanto for EasyWave V1.09.hex" gives
// "0109", "... V1.10.hex" gives "010A" (major and minor are decimal in the name and
// hexadecimal in the box's reply). Empty when the name carries no version.
QByteArray versionDigitsFromImageName(const QString &fileName);

}  // namespace SimBus
