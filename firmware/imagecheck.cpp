#include "imagecheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QList>
#include <cctype>
#include <optional>

#include "imageselection.h"

namespace {

QString tr(const char *text) { return QCoreApplication::translate("FirmwareUpdateDialog", text); }

// An image of the whole flash in one-byte records takes about 14 characters a byte;
// a file far beyond that is no image of this box.
constexpr qint64 kLargestImageFile = 8 * 1024 * 1024;

enum RecordType : quint8 {
  Data = 0x00,
  EndOfFile = 0x01,
  ExtendedSegmentAddress = 0x02,
  StartSegmentAddress = 0x03,
  ExtendedLinearAddress = 0x04,
  StartLinearAddress = 0x05,
};

ImageCheck problem(ImageCheck::Problem kind, int line, const QString &text) { return {kind, line, text}; }

QString damaged(const QString &name, const QString &why) {
  return tr("The firmware image %1 is damaged: %2. Nothing was sent to the box.").arg(name, why);
}

// The bytes of one record line (without the colon); none when the line holds anything
// but pairs of hexadecimal digits.
std::optional<QByteArray> recordBytes(QByteArrayView digits) {
  if (digits.isEmpty() || digits.size() % 2 != 0) return std::nullopt;
  for (const char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return QByteArray::fromHex(digits.toByteArray());
}

// The expected data length of the address and start records.
int lengthOfAddressRecord(quint8 type) {
  switch (type) {
    case ExtendedSegmentAddress:
    case ExtendedLinearAddress:
      return 2;
    case StartSegmentAddress:
    case StartLinearAddress:
      return 4;
    default:
      return 0;
  }
}

class HexChecker {
 public:
  HexChecker(int flashSize, const QString &name) : m_flashSize(flashSize), m_name(name) {}

  ImageCheck check(const QByteArray &content) {
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QByteArray line = lines.at(i).trimmed();  // CR and trailing blanks
      if (line.isEmpty()) continue;
      const int number = int(i + 1);
      if (std::optional<ImageCheck> found = checkRecord(line, number)) return *found;
      if (m_ended) break;  // the flasher reads no further
    }
    if (!m_ended)
      return problem(ImageCheck::Problem::NoEndRecord, 0,
                     damaged(m_name, tr("its end record is missing, the file may be cut short")));
    if (!m_hasData) return problem(ImageCheck::Problem::NoData, 0, damaged(m_name, tr("it holds no firmware data")));
    return {};
  }

 private:
  std::optional<ImageCheck> checkRecord(const QByteArray &line, int number) {
    const std::optional<QByteArray> bytes =
        line.startsWith(':') ? recordBytes(QByteArrayView(line).sliced(1)) : std::nullopt;
    // Length, two address bytes, type and checksum around the data.
    if (!bytes || bytes->size() < 5 || bytes->size() != quint8(bytes->at(0)) + 5)
      return problem(ImageCheck::Problem::BadRecord, number,
                     damaged(m_name, tr("line %1 is not an Intel HEX record").arg(number)));
    quint8 sum = 0;
    for (const char b : *bytes) sum = quint8(sum + quint8(b));
    if (sum != 0)
      return problem(ImageCheck::Problem::BadChecksum, number,
                     damaged(m_name, tr("the checksum of line %1 is wrong").arg(number)));
    const int length = quint8(bytes->at(0));
    const quint32 offset = (quint32(quint8(bytes->at(1))) << 8) | quint8(bytes->at(2));
    const quint8 type = quint8(bytes->at(3));
    const QByteArray data = bytes->mid(4, length);
    switch (type) {
      case Data:
        return checkData(offset, length, number);
      case EndOfFile:
        if (length != 0) break;
        m_ended = true;
        return std::nullopt;
      case ExtendedSegmentAddress:
      case ExtendedLinearAddress:
      case StartSegmentAddress:
      case StartLinearAddress:
        if (length != lengthOfAddressRecord(type)) break;
        if (type == ExtendedSegmentAddress)
          m_base = ((quint32(quint8(data.at(0))) << 8) | quint8(data.at(1))) << 4;
        else if (type == ExtendedLinearAddress)
          m_base = ((quint32(quint8(data.at(0))) << 8) | quint8(data.at(1))) << 16;
        return std::nullopt;
      default:
        return problem(ImageCheck::Problem::UnknownType, number,
                       damaged(m_name, tr("line %1 has an unknown record type").arg(number)));
    }
    return problem(ImageCheck::Problem::BadRecord, number,
                   damaged(m_name, tr("line %1 is not an Intel HEX record").arg(number)));
  }

  std::optional<ImageCheck> checkData(quint32 offset, int length, int number) {
    if (length == 0) return std::nullopt;
    const quint64 end = quint64(m_base) + offset + quint64(length);
    if (end > quint64(m_flashSize))
      return problem(ImageCheck::Problem::OutsideFlash, number,
                     damaged(m_name, tr("line %1 holds data for address 0x%2, beyond the box's flash of %3 bytes")
                                         .arg(number)
                                         .arg(QString::number(end - 1, 16).toUpper())
                                         .arg(m_flashSize)));
    m_hasData = true;
    return std::nullopt;
  }

  int m_flashSize;
  QString m_name;
  quint32 m_base = 0;
  bool m_ended = false;
  bool m_hasData = false;
};

}  // namespace

ImageCheck checkIntelHexContent(const QByteArray &content, int flashSize, const QString &name) {
  return HexChecker(flashSize, name).check(content);
}

ImageCheck checkIntelHexImage(const QString &path, int flashSize) {
  const QString shown = QDir::toNativeSeparators(path);
  QFile file(path);
  if (!imageReadable(path) || !file.open(QIODevice::ReadOnly))
    return problem(ImageCheck::Problem::Unreadable, 0, tr("The firmware file %1 cannot be read.").arg(shown));
  if (file.size() > kLargestImageFile)
    return problem(ImageCheck::Problem::TooLarge, 0, damaged(shown, tr("it is far larger than any image for the box")));
  const QByteArray content = file.read(kLargestImageFile + 1);
  if (file.error() != QFileDevice::NoError)
    return problem(ImageCheck::Problem::Unreadable, 0, tr("The firmware file %1 cannot be read.").arg(shown));
  if (content.size() > kLargestImageFile)
    return problem(ImageCheck::Problem::TooLarge, 0, damaged(shown, tr("it is far larger than any image for the box")));
  return checkIntelHexContent(content, flashSize, shown);
}
