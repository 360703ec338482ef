#include "devicechange.h"

#include <QtEndian>
#include <cstring>

namespace {
quint32 u32At(QByteArrayView bytes, qsizetype offset) { return qFromLittleEndian<quint32>(bytes.data() + offset); }

QString utf16NameAt(QByteArrayView record, qsizetype offset) {
  QString name;
  for (qsizetype i = offset; i + 1 < record.size(); i += 2) {
    const char16_t c = qFromLittleEndian<quint16>(record.data() + i);
    if (c == 0) break;
    name.append(QChar(c));
  }
  return name;
}

bool isArrivalOrRemoval(quintptr code) {
  return code == devicechange::DeviceArrival || code == devicechange::DeviceRemoveComplete;
}
}  // namespace

std::optional<DeviceChange> decodeDeviceChange(quintptr code, QByteArrayView record) {
  using namespace devicechange;
  if (!isArrivalOrRemoval(code)) return std::nullopt;
  if (record.data() == nullptr || record.size() < HeaderSize) return std::nullopt;
  const quint32 declared = u32At(record, 0);
  if (declared < quint32(HeaderSize)) return std::nullopt;
  if (declared < quint64(record.size())) record = record.first(qsizetype(declared));

  qsizetype nameOffset;
  switch (u32At(record, 4)) {
    case TypeDeviceInterface:
      nameOffset = InterfaceNameOffset;
      break;
    case TypePort:
      nameOffset = PortNameOffset;
      break;
    default:
      return std::nullopt;  // volumes, handles, OEM records ...
  }
  if (record.size() < nameOffset) return std::nullopt;
  return DeviceChange{code == DeviceArrival ? UsbChange::Arrival : UsbChange::Removal, utf16NameAt(record, nameOffset)};
}

void DeviceChangeWatcherBackend::handleDeviceChange(quintptr wParam, const void *lParam) {
  if (!isArrivalOrRemoval(wParam) || lParam == nullptr) return;
  quint32 size;
  std::memcpy(&size, lParam, sizeof size);
  size = qFromLittleEndian(size);
  handleDeviceChange(wParam, QByteArrayView(static_cast<const char *>(lParam), qsizetype(size)));
}

void DeviceChangeWatcherBackend::handleDeviceChange(quintptr wParam, QByteArrayView record) {
  if (const auto change = decodeDeviceChange(wParam, record)) report(change->change, change->text);
}
