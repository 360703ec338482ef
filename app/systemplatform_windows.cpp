#include "app/systemplatform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <wininet.h>

#include "discovery/devicenotify_windows.h"
#include "discovery/portenumerator.h"
#include "webupdate/installerstart_windows.h"
#include "webupdate/updatesettings.h"

namespace {

// A shell folder in Qt's form; empty when the system cannot name it.
QString knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  QString folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
    folder = QDir::fromNativeSeparators(QString::fromWCharArray(path));
  CoTaskMemFree(path);
  return folder;
}

// GetVersionEx() reports 6.2 to programs without a compatibility manifest; the
// kernel's own call tells the real version.
bool isWindows10OrLater() {
  using RtlGetVersionCall = LONG(WINAPI *)(OSVERSIONINFOW *);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto call = ntdll ? reinterpret_cast<RtlGetVersionCall>(
                                reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))
                          : nullptr;
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (!call || call(&version) != 0)
    return false;
  return version.dwMajorVersion >= 10;
}

}  // namespace

Platform systemPlatform() {
  Platform p;
  p.configFile = knownFolder(FOLDERID_RoamingAppData) + QStringLiteral("/Zuvanto Configurator/Config.ini");
  p.documentsDir = knownFolder(FOLDERID_Documents);
  p.programDir = QCoreApplication::applicationDirPath();
  p.programVersion = QStringLiteral(ZV_VERSION);
  p.openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
  p.ports = makeSystemPortEnumerator();
  p.makeUsbBackend = [] { return std::make_unique<DeviceNotificationBackend>(); };
  p.hardwareIdListing = isWindows10OrLater();
  p.updateBaseUrl = builtInUpdateBaseUrl();
  p.updatePublicKey = builtInUpdatePublicKey();
  p.extraCaCertificatesPem = builtInExtraCaCertificatesPem();
  p.startInstaller = startInstallerThroughShell;
  p.networkDisconnected = [] {
    DWORD how = 0;
    return InternetGetConnectedState(&how, 0) == FALSE;
  };
  return p;
}
