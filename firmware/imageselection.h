#pragma once
// Firmware images in the firmware folder: which files count as images, the version
// their names carry, which one is offered to a connected box, and when the main
// window offers the firmware update at all. No file access happens here except in
// listFileNames and existingEepromFile.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The file-name pattern of the images; "?" stands for exactly one character and the
// match ignores case ("zuvanto for easywave v1.07.HEX" is an image too).
inline constexpr char kImageNamePattern[] = "Zuvanto for EasyWave V1.??.hex";

struct ImageVersion {
  int major = 0;
  int minor = 0;
  friend auto operator<=>(const ImageVersion &, const ImageVersion &) = default;
};

// The version an image's name carries: the character after "V" is the major version,
// the two characters after the next dot the minor version, read as a decimal number
// ("V1.07" is 1.7). Only names matching the image pattern have a version; names whose
// version characters are not all digits have none. A path is accepted: only the part
// after the last "/" is read.
std::optional<ImageVersion> imageVersionFromName(const QString &fileName);

// Whether fileName matches a wildcard mask ("*" any run of characters, "?" exactly one
// character, everything else literal), ignoring case.
bool fileNameMatchesMask(const QString &fileName, const QString &mask);

// Whether path names a file (a symbolic link counts by its target) that this process
// can open for reading.
bool imageReadable(const QString &path);

// The names (without folder) of the files in folder `path` (trailing separator
// optional) that match `mask`, sorted by name ignoring case, so the result does not
// depend on the file system's order. Folders are not listed, even when their name
// matches, nor files that cannot be read (see imageReadable). A missing or unreadable
// folder gives an empty list.
QStringList listFileNames(const QString &path, const QString &mask);

// The index in `files` of the image to offer to a box at boxMajor.boxMinor: the newest
// image whose version is newer than the box's (major first, then minor); among equal
// versions the first in the list. Entries without a readable version are skipped.
// -1 when no image is newer.
int findNewUpdate(const QStringList &files, int boxMajor, int boxMinor);

// The EEPROM file belonging to an image: the image's path with its extension replaced
// by ".eep" (".../V1.07.hex" -> ".../V1.07.eep"); a name without extension gets ".eep"
// appended. Empty for an empty image path.
QString eepromFileFor(const QString &imagePath);

// The EEPROM file of an image as it exists on disk, or an empty text when there is
// none. Because images are found ignoring case, an EEPROM file whose extension differs
// only in case (".EEP" beside ".HEX") belongs to the image as well; the exact name of
// eepromFileFor() is preferred.
QString existingEepromFile(const QString &imagePath);

// Whether the main window offers the firmware update (enables the action and shows the
// firmware button) at an action update:
//   ((explicit mode and the port is open) or an image is newer) and the box's major
//   version is known (>= 0).
// findNewUpdate is called only when explicit mode with an open port does not already
// decide the first part; it returns findNewUpdate's index or -1.
bool firmwareUpdateOffered(bool flashExplicit, bool portOpen, const std::function<int()> &findNewUpdate,
                           int versionMajor);

// The same decision as the handshake makes it at its end:
//   (explicit mode or an image is newer) and the port is open and the major version >= 0.
// findNewUpdate is called only when explicit mode is off.
bool firmwareUpdateOfferedAfterHandshake(bool flashExplicit, const std::function<int()> &findNewUpdate, bool portOpen,
                                         int versionMajor);
