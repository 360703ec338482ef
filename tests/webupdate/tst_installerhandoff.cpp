// The verified download is started the way its kind asks for: a Debian package goes to
// the desktop's software installer through the desktop opener (never executed), any
// other installer is executed. Every file here is a real script that would leave a
// marker if it ran.
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "testsupport.h"
#include "installer.h"
#include "installerhandoff.h"

namespace {
constexpr int kHangBoundMs = 60000;  // only so that a hang fails instead of blocking
}

class TestInstallerHandoff : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;

  // A verified download named name: executable for the user, leaving marker when run.
  QString makeInstaller(const QString &name, const QString &marker) {
    const QString path = m_dir.filePath(name);
    if (!writeFile(path, "#!/bin/sh\necho ran > '" + marker.toUtf8() + "'\n")) return QString();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
  }

 private slots:
  void startsEachKindItsWay_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("handedToInstaller");
    QTest::newRow("Debian package") << QStringLiteral("Zuvanto-setup-a1B2c3.deb") << true;
    QTest::newRow("Debian package, upper-case suffix") << QStringLiteral("Zuvanto-setup-a1B2c3.DEB") << true;
    QTest::newRow("self-extracting installer") << QStringLiteral("Zuvanto-setup-a1B2c3.run") << false;
    QTest::newRow("AppImage") << QStringLiteral("Zuvanto-setup-a1B2c3.AppImage") << false;
    QTest::newRow(".deb only inside the name") << QStringLiteral("Zuvanto-setup-a1B2c3.deb.run") << false;
    QTest::newRow("no suffix") << QStringLiteral("Zuvanto-setup-a1B2c3") << false;
  }

  void startsEachKindItsWay() {
    QFETCH(QString, name);
    QFETCH(bool, handedToInstaller);
    QVERIFY(m_dir.isValid());
    const QString marker = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_') + ".ran");
    const QString path = makeInstaller(name, marker);
    QVERIFY(!path.isEmpty());

    QList<QUrl> opened;
    const auto start = makeInstallerStarter([&opened](const QUrl &url) {
      opened << url;
      return true;
    });
    QVERIFY(start(path));

    if (handedToInstaller) {
      QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
      QVERIFY(!QFileInfo::exists(marker));
    } else {
      QCOMPARE(opened, QList<QUrl>{});
      QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), kHangBoundMs);
    }
    QCOMPARE(isSoftwarePackage(path), handedToInstaller);
  }

  // An opener that cannot open the package is a start that failed, which the update
  // window reports instead of ending the program.
  void packageNotOpenedIsAFailedStart() {
    QVERIFY(m_dir.isValid());
    const QString marker = m_dir.filePath(QStringLiteral("refused.ran"));
    const QString path = makeInstaller(QStringLiteral("Zuvanto-setup-refused.deb"), marker);
    QVERIFY(!makeInstallerStarter([](const QUrl &) { return false; })(path));
    QVERIFY(!makeInstallerStarter(nullptr)(path));
    QVERIFY(!QFileInfo::exists(marker));
  }
};

QTEST_GUILESS_MAIN(TestInstallerHandoff)
#include "tst_installerhandoff.moc"
