// The Windows port lister: the present devices of the serial-port interface class
// through SetupAPI, and every serial port of the machine from the registry's device map.

#include <windows.h>
#include <setupapi.h>

#include <vector>

#include "portenumerator.h"

namespace {

// GUID_DEVINTERFACE_COMPORT
constexpr GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
constexpr DWORD kBufferBytes = 2048;

// A REG_MULTI_SZ list: strings each ended by a zero, the whole by an empty one. The
// buffer may lack the endings when the value was cut short.
QStringList multiString(const wchar_t *chars, qsizetype count) {
  QStringList list;
  qsizetype start = 0;
  for (qsizetype i = 0; i <= count; ++i) {
    if (i < count && chars[i] != 0) continue;
    if (i == start) break;
    list.append(QString::fromWCharArray(chars + start, i - start));
    start = i + 1;
  }
  return list;
}

QStringList hardwareIds(HDEVINFO set, SP_DEVINFO_DATA &device) {
  std::vector<wchar_t> buffer(kBufferBytes / sizeof(wchar_t), 0);
  DWORD type = 0, used = 0;
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type, reinterpret_cast<PBYTE>(buffer.data()),
                                         kBufferBytes, &used))
    return {};
  return multiString(buffer.data(), qsizetype(used / sizeof(wchar_t)));
}

// A registry string that may lack its ending zero.
QString registryString(HKEY key, const wchar_t *name) {
  std::vector<wchar_t> buffer(kBufferBytes / sizeof(wchar_t), 0);
  DWORD type = 0, size = kBufferBytes - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return QString::fromWCharArray(buffer.data(), qsizetype(wcsnlen(buffer.data(), size / sizeof(wchar_t))));
}

QString portName(HDEVINFO set, SP_DEVINFO_DATA &device) {
  HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  const QString name = registryString(key, L"PortName");
  RegCloseKey(key);
  return name;
}

class SetupApiPortEnumerator : public PortEnumerator {
 public:
  QList<SerialDeviceInfo> serialDevices() override {
    QList<SerialDeviceInfo> devices;
    HDEVINFO set = SetupDiGetClassDevsW(&kComPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return devices;
    SP_DEVICE_INTERFACE_DATA member = {};
    member.cbSize = sizeof member;
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &kComPortInterface, index, &member); ++index) {
      SP_DEVINFO_DATA device = {};
      device.cbSize = sizeof device;
      DWORD detailSize = 0;
      // Only the device record is wanted; the call fills it while asking for the size.
      if (SetupDiGetDeviceInterfaceDetailW(set, &member, nullptr, 0, &detailSize, &device) || detailSize == 0 ||
          GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        continue;
      // No USB instance: the window and zuvanto-ctl on Windows know a box by its port.
      devices.append({hardwareIds(set, device), portName(set, device), QString()});
    }
    SetupDiDestroyDeviceInfoList(set);
    return devices;
  }

  std::optional<QStringList> allSerialPorts() override {
    HKEY map = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &map) != ERROR_SUCCESS)
      return QStringList();  // no serial port has ever been started: none there
    QStringList names;
    for (DWORD index = 0;; ++index) {
      wchar_t valueName[256];
      DWORD valueNameLength = DWORD(std::size(valueName));
      if (RegEnumValueW(map, index, valueName, &valueNameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      const QString name = registryString(map, valueName);
      if (!name.isEmpty()) names.append(name);
    }
    RegCloseKey(map);
    sortPortNames(names);
    return names;
  }
};

}  // namespace

std::shared_ptr<PortEnumerator> makeSystemPortEnumerator() { return std::make_shared<SetupApiPortEnumerator>(); }

// GetVersionEx() reports 6.2 to programs without a compatibility manifest; the
// kernel's own call tells the real version.
bool systemListsPortsByHardwareId() {
  using RtlGetVersionCall = LONG(WINAPI *)(OSVERSIONINFOW *);
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto call =
      ntdll ? reinterpret_cast<RtlGetVersionCall>(reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")))
            : nullptr;
  OSVERSIONINFOW version = {};
  version.dwOSVersionInfoSize = sizeof version;
  if (!call || call(&version) != 0) return false;
  return version.dwMajorVersion >= 10;
}
