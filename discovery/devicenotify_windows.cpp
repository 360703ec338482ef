#include "devicenotify_windows.h"

#include <windows.h>
#include <dbt.h>

#include "usbwatcherbackend.h"

namespace {

// GUID_DEVINTERFACE_USB_DEVICE: every USB device, hubs included.
constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr wchar_t kWindowClass[] = L"ZuvantoUsbWatcher";

LRESULT CALLBACK watcherWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DEVICECHANGE) {
    auto *backend = reinterpret_cast<DeviceChangeWatcherBackend *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (backend) backend->handleDeviceChange(quintptr(wParam), reinterpret_cast<const void *>(lParam));
    return TRUE;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool registerWindowClass() {
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = watcherWindowProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  // A second watcher finds the class already there.
  return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

struct DeviceNotificationBackend::Private {
  HWND window = nullptr;
  HDEVNOTIFY notification = nullptr;
};

DeviceNotificationBackend::DeviceNotificationBackend() : d(std::make_unique<Private>()) {
  if (!registerWindowClass()) return;
  // Never shown; messages reach it through the thread's event loop, which Qt pumps.
  d->window = CreateWindowExW(0, kWindowClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (!d->window) return;
  SetWindowLongPtrW(d->window, GWLP_USERDATA,
                    reinterpret_cast<LONG_PTR>(static_cast<DeviceChangeWatcherBackend *>(this)));
  DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kUsbDeviceInterface;
  d->notification = RegisterDeviceNotificationW(d->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

DeviceNotificationBackend::~DeviceNotificationBackend() {
  if (d->notification) UnregisterDeviceNotification(d->notification);
  if (d->window) DestroyWindow(d->window);
}

quintptr DeviceNotificationBackend::window() const { return reinterpret_cast<quintptr>(d->window); }

bool DeviceNotificationBackend::registered() const { return d->notification != nullptr; }

std::unique_ptr<UsbWatcherBackend> makeSystemWatcherBackend() { return std::make_unique<DeviceNotificationBackend>(); }
