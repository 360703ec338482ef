// Fuzz target of the version file installed beside the program, which the update
// check reads for its own release's "FileStamp": the stamp read from a real file, and
// the update decision it leads to, judged by a model written from the rules in
// versionfile.h and timestamp.h: no file reads as no stamp (the first release's then
// counts), a file that cannot be read or is larger than a version file can be reads as
// an empty stamp (every valid server stamp is newer), any other file as its [info]
// FileStamp.
//
// Input: the first byte says what lies at the path (bits 0-1: 0 the file, 1 nothing,
// 2 a folder, 3 the file padded to the size limit, or one byte beyond it with bit 2)
// and picks the server's stamp (bits 3-5); the rest is the file.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <optional>

#include "fuzzcheck.h"
#include "timestamp.h"
#include "versionfile.h"
#include "versionfilemodel.h"

namespace {

enum class AtPath { File, Nothing, Folder, PaddedFile };

bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// A stamp as minutes in one ascending number, or nullopt when its first twelve
// characters are no digits of a date of the years 1 to 9999 and a time of day.
std::optional<long long> modelMinutes(const QString &stamp) {
  if (stamp.size() < 12) return std::nullopt;
  long long n[12];
  for (int i = 0; i < 12; ++i) {
    if (stamp[i] < u'0' || stamp[i] > u'9') return std::nullopt;
    n[i] = stamp[i].unicode() - u'0';
  }
  const long long year = n[0] * 1000 + n[1] * 100 + n[2] * 10 + n[3], month = n[4] * 10 + n[5];
  const long long day = n[6] * 10 + n[7], hour = n[8] * 10 + n[9], minute = n[10] * 10 + n[11];
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59) return std::nullopt;
  if (day > days[month - 1] + (month == 2 && isLeapYear(int(year)) ? 1 : 0)) return std::nullopt;
  return (((year * 13 + month) * 32 + day) * 24 + hour) * 60 + minute;
}

std::optional<QString> modelLocalStamp(AtPath at, const QByteArray &file) {
  if (at == AtPath::Nothing) return std::nullopt;
  if (at == AtPath::Folder || file.size() > kMaxVersionFileBytes) return QString();
  return modelValue(modelRead(file), "FileStamp");
}

// The server's stamp decodes (the table below holds no other), so the local stamp
// decides: no file stands for the first release, one that does not decode for the
// earliest stamp the program knows.
UpdateDecision modelDecision(const QString &server, const std::optional<QString> &local) {
  const long long first = *modelMinutes(QString::fromLatin1(kMissingLocalFileStamp));
  const long long earliest = *modelMinutes(QString::fromLatin1(kUndecodableLocalFileStamp));
  const long long localMinutes = local ? modelMinutes(*local).value_or(earliest) : first;
  return *modelMinutes(server) > localMinutes ? UpdateDecision::Offer : UpdateDecision::NotNeeded;
}

QString serverStamp(uint8_t pick, const std::optional<QString> &local) {
  static const char *const stamps[] = {kMissingLocalFileStamp, "201601010100", "201601010102",
                                       "000101010101",         "999912312359", "202402290000"};
  // The local stamp itself and one minute after it (when it decodes and its last digit
  // can grow), where the decision turns.
  if (pick >= std::size(stamps) && local && modelMinutes(*local)) {
    if (pick == std::size(stamps)) return local->left(12);
    if (local->at(11) < u'9') return local->left(11) + QChar(local->at(11).unicode() + 1);
  }
  return QString::fromLatin1(stamps[pick % std::size(stamps)]);
}

QByteArray padded(QByteArray file, bool beyond) {
  const qsizetype size = kMaxVersionFileBytes + (beyond ? 1 : 0);
  if (file.size() < size) file += '\n' + QByteArray(size - file.size() - 1, 'x');
  return file;
}

// Lays out the path as the input says; false when the machine refused (no finding).
bool layOut(const QString &path, AtPath at, const QByteArray &file) {
  if (at == AtPath::Nothing) return true;
  if (at == AtPath::Folder) return QDir().mkpath(path);
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(file) == file.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > size_t(kMaxVersionFileBytes)) return 0;
  const AtPath at = AtPath(data[0] & 3);
  QByteArray file(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
  if (at == AtPath::PaddedFile) file = padded(file, data[0] & 4);

  const QTemporaryDir folder;
  check(folder.isValid());
  const QString path = folder.filePath(QString::fromLatin1(kVersionFileName));
  if (!layOut(path, at, file)) return 0;
  const std::optional<QString> local = readLocalFileStamp(path);
  const std::optional<QString> expected = modelLocalStamp(at, file);
  // The model reads ASCII only; beyond it the stamp is at least there when expected.
  if (modelRead(file).judged || !expected || expected->isEmpty())
    check(local == expected);
  else
    check(local.has_value());

  const QString server = serverStamp((data[0] >> 3) & 7, local);
  check(decideUpdate(server, local) == modelDecision(server, local));
  return 0;
}
