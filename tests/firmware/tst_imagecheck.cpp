// The check of a firmware image before the box is sent into its bootloader: Intel HEX
// record syntax, checksums, record types, addresses within the box's flash, the end
// record; on real files for what only a file can show.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "imagecheck.h"

namespace {

const QByteArray kImage = ":100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n";
const QString kName = QStringLiteral("image.hex");

QString damaged(const QString &why) {
  return QStringLiteral("The firmware image %1 is damaged: %2. Nothing was sent to the box.").arg(kName, why);
}

}  // namespace

Q_DECLARE_METATYPE(ImageCheck::Problem)

class TestImageCheck : public QObject {
  Q_OBJECT

 private slots:
  void content_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("flashSize");
    QTest::addColumn<ImageCheck::Problem>("problem");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("text");
    using P = ImageCheck::Problem;
    const int flash = kTargetFlashBytes;

    // Sound images.
    QTest::newRow("one data record") << kImage << flash << P::None << 0 << QString();
    QTest::newRow("CR LF line ends, blank lines, trailing blanks")
        << QByteArray("\r\n:100000000C9434000C9446000C9446000C9446006A \r\n\r\n:00000001FF\r\n") << flash << P::None
        << 0 << QString();
    QTest::newRow("lower-case digits") << QByteArray(":100000000c9434000c9446000c9446000c9446006a\n:00000001ff\n")
                                       << flash << P::None << 0 << QString();
    QTest::newRow("no line end after the end record")
        << QByteArray(":0100000055AA\n:00000001FF") << flash << P::None << 0 << QString();
    QTest::newRow("what follows the end record is not read")
        << QByteArray(":0100000055AA\n:00000001FF\nnot a record\n") << flash << P::None << 0 << QString();
    QTest::newRow("the flash's last byte")
        << QByteArray(":018FFF00AAC7\n:00000001FF\n") << flash << P::None << 0 << QString();
    QTest::newRow("start and empty records")
        << QByteArray(":0400000300000000F9\n:0400000500000000F7\n:0000000000\n:0100000055AA\n:00000001FF\n") << flash
        << P::None << 0 << QString();
    QTest::newRow("segment address inside the flash")
        << QByteArray(":020000020800F4\n:10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n") << flash << P::None
        << 0 << QString();

    // Record syntax.
    QTest::newRow("no colon") << QByteArray("100000000C9434000C9446000C9446000C9446006A\n:00000001FF\n") << flash
                              << P::BadRecord << 1 << damaged(QStringLiteral("line 1 is not an Intel HEX record"));
    QTest::newRow("odd number of digits") << QByteArray(":0100000055AA\n:00000001F\n") << flash << P::BadRecord << 2
                                          << damaged(QStringLiteral("line 2 is not an Intel HEX record"));
    QTest::newRow("digit that is not hexadecimal")
        << QByteArray(":100000000C9434000C9446000C94G6000C9446006A\n:00000001FF\n") << flash << P::BadRecord << 1
        << damaged(QStringLiteral("line 1 is not an Intel HEX record"));
    QTest::newRow("blank inside the record") << QByteArray(":01000000 55AA\n:00000001FF\n") << flash << P::BadRecord
                                             << 1 << damaged(QStringLiteral("line 1 is not an Intel HEX record"));
    QTest::newRow("line cut short") << QByteArray(":100000000C9434000C9446000C94\n:00000001FF\n") << flash
                                    << P::BadRecord << 1
                                    << damaged(QStringLiteral("line 1 is not an Intel HEX record"));
    QTest::newRow("too few bytes for a record") << QByteArray(":00000001\n") << flash << P::BadRecord << 1
                                                << damaged(QStringLiteral("line 1 is not an Intel HEX record"));
    QTest::newRow("colon alone") << QByteArray(":\n") << flash << P::BadRecord << 1
                                 << damaged(QStringLiteral("line 1 is not an Intel HEX record"));
    QTest::newRow("end record with data") << QByteArray(":0100000055AA\n:0100000100FE\n") << flash << P::BadRecord << 2
                                          << damaged(QStringLiteral("line 2 is not an Intel HEX record"));
    QTest::newRow("address record of the wrong length")
        << QByteArray(":0100000400FB\n:0100000055AA\n:00000001FF\n") << flash << P::BadRecord << 1
        << damaged(QStringLiteral("line 1 is not an Intel HEX record"));

    // Checksums and types.
    QTest::newRow("wrong checksum") << QByteArray(":100000000C9434000C9446000C9446000C9446006B\n:00000001FF\n") << flash
                                    << P::BadChecksum << 1
                                    << damaged(QStringLiteral("the checksum of line 1 is wrong"));
    QTest::newRow("a data byte changed") << QByteArray(":0100000055AA\n:100000000C9434000C9446000C9447000C9446006A\n")
                                         << flash << P::BadChecksum << 2
                                         << damaged(QStringLiteral("the checksum of line 2 is wrong"));
    QTest::newRow("unknown record type") << QByteArray(":0100000055AA\n:0100000600F9\n:00000001FF\n") << flash
                                         << P::UnknownType << 2
                                         << damaged(QStringLiteral("line 2 has an unknown record type"));

    // Addresses.
    QTest::newRow("one byte beyond the flash")
        << QByteArray(":028FFF00AABB0B\n:00000001FF\n") << flash << P::OutsideFlash << 1
        << damaged(QStringLiteral("line 1 holds data for address 0x9000, beyond the box's flash of 36864 bytes"));
    QTest::newRow("linear address beyond the flash")
        << QByteArray(":0100000055AA\n:020000040001F9\n:0100000055AA\n:00000001FF\n") << flash << P::OutsideFlash << 3
        << damaged(QStringLiteral("line 3 holds data for address 0x10000, beyond the box's flash of 36864 bytes"));
    QTest::newRow("segment address beyond the flash")
        << QByteArray(":020000020900F3\n:0100000055AA\n:00000001FF\n") << flash << P::OutsideFlash << 2
        << damaged(QStringLiteral("line 2 holds data for address 0x9000, beyond the box's flash of 36864 bytes"));
    QTest::newRow("a smaller flash") << kImage << 8 << P::OutsideFlash << 1
                                     << damaged(QStringLiteral(
                                            "line 1 holds data for address 0xF, beyond the box's flash of 8 bytes"));

    // The whole file.
    QTest::newRow("no end record") << QByteArray(":100000000C9434000C9446000C9446000C9446006A\n") << flash
                                   << P::NoEndRecord << 0
                                   << damaged(QStringLiteral("its end record is missing, the file may be cut short"));
    QTest::newRow("empty file") << QByteArray() << flash << P::NoEndRecord << 0
                                << damaged(QStringLiteral("its end record is missing, the file may be cut short"));
    QTest::newRow("blank lines only") << QByteArray("\n\r\n  \n") << flash << P::NoEndRecord << 0
                                      << damaged(
                                             QStringLiteral("its end record is missing, the file may be cut short"));
    QTest::newRow("only the end record") << QByteArray(":00000001FF\n") << flash << P::NoData << 0
                                         << damaged(QStringLiteral("it holds no firmware data"));
    QTest::newRow("not text at all") << QByteArray(
                                            "\x7F"
                                            "ELF\x02\x01\x01\0\0\0",
                                            10)
                                     << flash << P::BadRecord << 1
                                     << damaged(QStringLiteral("line 1 is not an Intel HEX record"));
  }
  void content() {
    QFETCH(QByteArray, content);
    QFETCH(int, flashSize);
    QFETCH(ImageCheck::Problem, problem);
    QFETCH(int, line);
    QFETCH(QString, text);
    const ImageCheck check = checkIntelHexContent(content, flashSize, kName);
    QCOMPARE(check.problem, problem);
    QCOMPARE(check.line, line);
    QCOMPARE(check.text, text);
    QCOMPARE(check.ok(), problem == ImageCheck::Problem::None);
  }

  // What only a file on disk shows: it cannot be read, or it is far too large.
  void files_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<ImageCheck::Problem>("problem");
    QTest::addColumn<QString>("text");  // %1: the file's path
    QTest::newRow("sound image") << "image" << ImageCheck::Problem::None << QString();
    QTest::newRow("missing") << "missing" << ImageCheck::Problem::Unreadable << "The firmware file %1 cannot be read.";
    QTest::newRow("a folder") << "folder" << ImageCheck::Problem::Unreadable << "The firmware file %1 cannot be read.";
    QTest::newRow("far too large") << "large" << ImageCheck::Problem::TooLarge
                                   << "The firmware image %1 is damaged: it is far larger than any image for the box. "
                                      "Nothing was sent to the box.";
  }
  void files() {
    QFETCH(QString, kind);
    QFETCH(ImageCheck::Problem, problem);
    QFETCH(QString, text);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Zuvanto for EasyWave V1.09.hex"));
    if (kind == u"folder") {
      QVERIFY(QDir().mkpath(path));
    } else if (kind != u"missing") {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      QCOMPARE(f.write(kImage), kImage.size());
      if (kind == u"large") QVERIFY(f.resize(9 * 1024 * 1024));  // sparse: no real space taken
    }
    const ImageCheck check = checkIntelHexImage(path, kTargetFlashBytes);
    QCOMPARE(check.problem, problem);
    QCOMPARE(check.line, 0);
    QCOMPARE(check.text, text.isEmpty() ? QString() : text.arg(QDir::toNativeSeparators(path)));
  }
};

QTEST_GUILESS_MAIN(TestImageCheck)
#include "tst_imagecheck.moc"
