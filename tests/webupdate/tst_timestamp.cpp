// Release time stamps and the update decision, from the stamp rules down to a whole
// check of a signed server file against a local version file.
#include <QTemporaryDir>
#include <QtTest>

#include "releaseserver.h"
#include "timestamp.h"

Q_DECLARE_METATYPE(UpdateDecision)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const char *decisionName(UpdateDecision d) {
  switch (d) {
    case UpdateDecision::NoInformation:
      return "no information";
    case UpdateDecision::NotNeeded:
      return "not needed";
    case UpdateDecision::Offer:
      return "offer";
    case UpdateDecision::ServerError:
      return "server error";
  }
  return "?";
}

}  // namespace

class TestTimeStamp : public QObject {
  Q_OBJECT

  QTemporaryDir m_tmp;

 private slots:
  void decode_data() {
    QTest::addColumn<QString>("stamp");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<int>>("parts");
    QTest::newRow("1 January 2016, 01:01") << "201601010101" << true << QList<int>{2016, 1, 1, 1, 1};
    QTest::newRow("digits beyond the twelfth ignored") << "20160101010199x" << true << QList<int>{2016, 1, 1, 1, 1};
    QTest::newRow("year 1") << "000101010101" << true << QList<int>{1, 1, 1, 1, 1};
    QTest::newRow("last minute of year 9999") << "999912312359" << true << QList<int>{9999, 12, 31, 23, 59};
    QTest::newRow("midnight") << "202001010000" << true << QList<int>{2020, 1, 1, 0, 0};
    QTest::newRow("29 February of a leap year") << "201602291200" << true << QList<int>{2016, 2, 29, 12, 0};
    QTest::newRow("29 February 2000") << "200002291200" << true << QList<int>{2000, 2, 29, 12, 0};
    QTest::newRow("29 February 1900") << "190002291200" << false << QList<int>{};
    QTest::newRow("29 February of a common year") << "201502291200" << false << QList<int>{};
    QTest::newRow("eleven digits") << "20160101010" << false << QList<int>{};
    QTest::newRow("four digits") << "2016" << false << QList<int>{};
    QTest::newRow("empty") << "" << false << QList<int>{};
    QTest::newRow("year 0") << "000001010101" << false << QList<int>{};
    QTest::newRow("month 0") << "201600010101" << false << QList<int>{};
    QTest::newRow("month 13") << "201613010101" << false << QList<int>{};
    QTest::newRow("day 0") << "201601000101" << false << QList<int>{};
    QTest::newRow("31 April") << "201604310101" << false << QList<int>{};
    QTest::newRow("hour 24") << "201601012400" << false << QList<int>{};
    QTest::newRow("minute 60") << "201601010160" << false << QList<int>{};
    QTest::newRow("dashes") << "2016-01-01-01" << false << QList<int>{};
    QTest::newRow("blank inside") << "20160101 0101" << false << QList<int>{};
    QTest::newRow("sign") << "+20160101010" << false << QList<int>{};
    QTest::newRow("non-ASCII digits") << QStringLiteral(
                                             "\u0662\u0660\u0661\u0666\u0660\u0661\u0660\u0661\u0660"
                                             "\u0661\u0660\u0661")
                                      << false << QList<int>{};
  }

  void decode() {
    QFETCH(QString, stamp);
    QFETCH(bool, valid);
    QFETCH(QList<int>, parts);
    const auto t = decodeFileStamp(stamp);
    QCOMPARE(t.has_value(), valid);
    if (t) QCOMPARE((QList<int>{t->year, t->month, t->day, t->hour, t->minute}), parts);
  }

  void ordering() {
    // Compared as points in time: one minute later is later, across every boundary.
    const auto t = [](const char *s) { return *decodeFileStamp(QString::fromLatin1(s)); };
    QVERIFY(t("201601010102") > t("201601010101"));
    QVERIFY(t("201601010100") < t("201601010101"));
    QVERIFY(t("201701010000") > t("201612312359"));
    QVERIFY(t("201602010000") > t("201601312359"));
    QVERIFY(t("000101010101") < t("000101010102"));
    QVERIFY(t("201601010101") == t("2016010101019"));
  }

  void decide_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<std::optional<QString>>("local");
    QTest::addColumn<UpdateDecision>("expected");
    using D = UpdateDecision;
    const std::optional<QString> noFile;
    const auto local = [](const char *s) { return std::optional<QString>(QString::fromLatin1(s)); };

    QTest::newRow("one minute later than 201601010101, no local file") << "201601010102" << noFile << D::Offer;
    QTest::newRow("201601010101, no local file") << "201601010101" << noFile << D::NotNeeded;
    QTest::newRow("earlier than 201601010101, no local file") << "201512312359" << noFile << D::NotNeeded;
    QTest::newRow("equal stamps") << "202501011200" << local("202501011200") << D::NotNeeded;
    QTest::newRow("server later") << "202501011201" << local("202501011200") << D::Offer;
    QTest::newRow("server earlier") << "202501011159" << local("202501011200") << D::NotNeeded;
    QTest::newRow("local stamp with extra digits") << "202501011200" << local("2025010112009999") << D::NotNeeded;
    QTest::newRow("empty local stamp") << "000101010102" << local("") << D::Offer;
    QTest::newRow("four-digit local stamp") << "201601010101" << local("2016") << D::Offer;
    QTest::newRow("local stamp with dashes") << "201601010101" << local("2016-01-01") << D::Offer;
    QTest::newRow("local stamp month 13") << "201601010101" << local("201613010101") << D::Offer;
    QTest::newRow("undecodable local and year-1 server stamp") << "000101010101" << local("x") << D::NotNeeded;
    QTest::newRow("four-digit server stamp") << "2016" << noFile << D::ServerError;
    QTest::newRow("server month 13") << "201613010101" << noFile << D::ServerError;
    QTest::newRow("server hour 24") << "201601012400" << local("201601010101") << D::ServerError;
    QTest::newRow("empty server stamp") << "" << noFile << D::NoInformation;
    QTest::newRow("server stamp with dashes") << "2016-01-01-0101" << noFile << D::NoInformation;
    QTest::newRow("server stamp with a blank") << "20160101 0101" << noFile << D::NoInformation;
    QTest::newRow("server stamp with a letter") << "20250101120O" << noFile << D::NoInformation;
  }

  void decide() {
    QFETCH(QString, server);
    QFETCH(std::optional<QString>, local);
    QFETCH(UpdateDecision, expected);
    const UpdateDecision got = decideUpdate(server, local);
    QVERIFY2(got == expected, decisionName(got));
  }

  // The whole judgement on real files: a server file signed by the release script and
  // a local version file beside the "program".
  void evaluate_data() {
    QTest::addColumn<QByteArray>("serverInfo");  // section [info] of the server file, before signing
    QTest::addColumn<QByteArray>("localFile");   // empty: no local file
    QTest::addColumn<bool>("sign");
    QTest::addColumn<UpdateDecision>("expected");
    using D = UpdateDecision;
    const QByteArray facts = "Filename=Zuvanto-Setup.run\nSize=10\nSHA256=" + QByteArray(64, 'a') + "\n";
    QTest::newRow("newer, no local file")
        << "FileStamp=201601010102\nVersion=2\n" + facts << QByteArray() << true << D::Offer;
    QTest::newRow("other Version, equal stamps")
        << "FileStamp=202501011200\nVersion=2.0\n" + facts
        << QByteArray("[info]\nFileStamp=202501011200\nVersion=1.0\n") << true << D::NotNeeded;
    QTest::newRow("newer but unsigned") << "FileStamp=209901010000\nVersion=2\n" + facts << QByteArray() << false
                                        << D::NoInformation;
    QTest::newRow("signed, stamp with dashes")
        << "FileStamp=2099-01-01\n" + facts << QByteArray() << true << D::NoInformation;
    QTest::newRow("signed, four-digit stamp") << "FileStamp=2099\n" + facts << QByteArray() << true << D::ServerError;
    QTest::newRow("signed, newer, unsafe Filename")
        << QByteArray("FileStamp=209901010000\nFilename=../x\nSize=1\nSHA256=") + QByteArray(64, 'a') + "\n"
        << QByteArray() << true << D::NoInformation;
    QTest::newRow("local file without stamp")
        << "FileStamp=000101010102\n" + facts << QByteArray("[info]\nVersion=1\n") << true << D::Offer;
  }

  void evaluate() {
    QFETCH(QByteArray, serverInfo);
    QFETCH(QByteArray, localFile);
    QFETCH(bool, sign);
    QFETCH(UpdateDecision, expected);
#ifdef Q_OS_WIN
    if (sign) QSKIP("the release script is a python3 program of the build machine, which a Windows program cannot run");
#endif
    QVERIFY(m_tmp.isValid());
    const QString serverPath = m_tmp.filePath(QStringLiteral("server.ver"));
    const QString localPath = m_tmp.filePath(QStringLiteral("Zuvanto.ver"));
    QFile::remove(localPath);
    QFile s(serverPath);
    QVERIFY(s.open(QIODevice::WriteOnly | QIODevice::Truncate));
    s.write("[info]\n" + serverInfo);
    s.close();
    if (sign)
      QVERIFY(runSignRelease({QStringLiteral("--key"), webupdateFixture(QStringLiteral("release-test.key")),
                              QStringLiteral("--resign"), serverPath, QStringLiteral("--unchecked")}));
    if (!localFile.isEmpty()) {
      QFile l(localPath);
      QVERIFY(l.open(QIODevice::WriteOnly));
      l.write(localFile);
    }
    QFile in(serverPath);
    QVERIFY(in.open(QIODevice::ReadOnly));
    const UpdateCheckResult r = evaluateUpdate(in.readAll(), testReleasePublicKey(), localPath);
    QVERIFY2(r.decision == expected, decisionName(r.decision));
    if (r.decision == UpdateDecision::Offer) QCOMPARE(r.server.filename, QStringLiteral("Zuvanto-Setup.run"));
  }
};

QTEST_GUILESS_MAIN(TestTimeStamp)
#include "tst_timestamp.moc"
