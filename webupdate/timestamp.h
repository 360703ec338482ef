#pragma once
// Release time stamps ("FileStamp") and the decision whether to offer an update.
//
// A stamp is 12 decimal digits: year (4), month, day, hour, minute (2 each);
// 201601010101 is 1 January 2016, 01:01. Digits beyond the twelfth are ignored.
// Fewer than 12 digits, or digits that form no calendar date of the years 1 to 9999
// or no time of day, cannot be decoded.

#include <QString>
#include <compare>
#include <optional>

#include "versionfile.h"

struct FileStampTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  auto operator<=>(const FileStampTime &) const = default;
};

// The stamp of a program that has no local version file.
inline constexpr char kMissingLocalFileStamp[] = "201601010101";
// Stands in for a local stamp that cannot be decoded (also an empty one), so that
// every valid server stamp is newer.
inline constexpr char kUndecodableLocalFileStamp[] = "000101010101";

std::optional<FileStampTime> decodeFileStamp(const QString &stamp);

// Non-empty and made of the decimal digits 0-9 only.
bool isAllDigits(const QString &text);

enum class UpdateDecision {
  NoInformation,  // "No update information available"
  NotNeeded,      // "No update is needed"
  Offer,          // ask "Update of ... available. Start download?"
  ServerError,    // "Exception on connecting to server": the server's digits decode to no time
};

// serverStamp: "FileStamp" of the server's version file; localStamp: that of the
// local version file, nullopt when there is none.
UpdateDecision decideUpdate(const QString &serverStamp, const std::optional<QString> &localStamp);

struct UpdateCheckResult {
  UpdateDecision decision = UpdateDecision::NoInformation;
  VersionFileStatus fileStatus = VersionFileStatus::Unreadable;
  ServerVersionInfo server;  // valid when fileStatus is Usable
};

// The whole judgement of one check: the downloaded server file (its bytes), the
// public key the program trusts and the path of the local version file. A server
// file that is not Usable gives NoInformation.
UpdateCheckResult evaluateUpdate(const QByteArray &serverFile, const QByteArray &publicKey,
                                 const QString &localVersionFile);
