/*
 * Collects COM port names from the registry's serial map and from the DOS device names, then
 * merges them into one list without duplicates, sorted by number. Descriptions come from a
 * separate pass over the present devices of the Ports class and are joined by COM name, so a port
 * without one still appears. The presence check asks for a single name instead of building that
 * list. Nothing is cached: each call queries the system again.
 */
#include "comm/win_ports.h"

#include <windows.h>
// clang-format off: initguid.h must come before devguid.h to define the GUID.
#include <initguid.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include <QFileInfo>
#include <QMap>
#include <algorithm>
#include <vector>

#include "comm/port_name.h"

namespace panel::comm {

namespace {

constexpr wchar_t kSerialMapKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

QString FromWide(const wchar_t* text) {
  return QString::fromWCharArray(text);
}

std::wstring ToWide(const QString& text) {
  return text.toStdWString();
}

// Skips the three letters of "COM", so "COM12" gives 12; callers pass names that ComPortOf has
// accepted.
int NumberOf(const QString& comName) {
  return comName.mid(3).toInt();
}

// The COM names in the serial device map: one value per port, its data
// the port's name.
QStringList PortsInSerialMap() {
  QStringList names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialMapKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return names;
  }
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256];
    // Both sizes are overwritten by each call, so they are set anew for every value. This one
    // counts characters, dataSize counts bytes.
    DWORD valueNameSize = std::size(valueName);
    wchar_t data[256] = {};
    // Registry strings may lack a terminator; holding back one character of the zeroed buffer
    // guarantees one.
    DWORD dataSize = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status = RegEnumValueW(key, index, valueName, &valueNameSize, nullptr, &type,
                                      reinterpret_cast<BYTE*>(data), &dataSize);
    if (status == ERROR_NO_MORE_ITEMS) {
      break;
    }
    if (status != ERROR_SUCCESS || type != REG_SZ) {
      continue;
    }
    if (const QString name = ComPortOf(FromWide(data)); !name.isEmpty()) {
      names << name;
    }
  }
  RegCloseKey(key);
  return names;
}

// The COM names among the DOS device names (a port some program defined
// without a driver's map entry, say).
QStringList PortsAmongDosDevices() {
  std::vector<wchar_t> buffer(64 * 1024);
  DWORD length = 0;
  // The needed size is not reported, so the buffer doubles from 64K characters until the list fits
  // or it reaches 4M. Any other error leaves length at 0, which yields no names.
  while ((length = QueryDosDeviceW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()))) ==
             0 &&
         GetLastError() == ERROR_INSUFFICIENT_BUFFER && buffer.size() < 4 * 1024 * 1024) {
    buffer.resize(buffer.size() * 2);
  }
  QStringList names;
  // The names lie end to end, each with its own terminator, and an empty one ends the list.
  for (const wchar_t* entry = buffer.data(); length > 0 && *entry != L'\0';
       entry += wcslen(entry) + 1) {
    if (const QString name = ComPortOf(FromWide(entry)); !name.isEmpty()) {
      names << name;
    }
  }
  return names;
}

// Each present port's friendly name, by COM name, from the Ports class.
QMap<QString, QString> FriendlyNames() {
  QMap<QString, QString> names;
  HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) {
    return names;
  }
  SP_DEVINFO_DATA device{};
  // SetupAPI rejects the structure unless its size is filled in first.
  device.cbSize = sizeof(device);
  for (DWORD index = 0; SetupDiEnumDeviceInfo(devices, index, &device); ++index) {
    HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    // This call signals failure with INVALID_HANDLE_VALUE, not with a null key.
    if (key == INVALID_HANDLE_VALUE) {
      continue;
    }
    wchar_t portName[64] = {};
    DWORD size = sizeof(portName) - sizeof(wchar_t);
    DWORD type = 0;
    const LONG status = RegQueryValueExW(key, L"PortName", nullptr, &type,
                                         reinterpret_cast<BYTE*>(portName), &size);
    RegCloseKey(key);
    const QString name = status == ERROR_SUCCESS && type == REG_SZ ? ComPortOf(FromWide(portName))
                                                                   : QString();
    if (name.isEmpty()) {
      continue;
    }
    wchar_t friendly[256] = {};
    if (SetupDiGetDeviceRegistryPropertyW(devices, &device, SPDRP_FRIENDLYNAME, nullptr,
                                          reinterpret_cast<BYTE*>(friendly),
                                          sizeof(friendly) - sizeof(wchar_t), nullptr)) {
      names.insert(name, FromWide(friendly));
    }
  }
  SetupDiDestroyDeviceInfoList(devices);
  return names;
}

}  // namespace

QList<SystemPort> ListSystemPorts() {
  QStringList names = PortsInSerialMap() + PortsAmongDosDevices();
  names.removeDuplicates();
  // Compared as numbers, COM10 follows COM9; as text it would come before COM2.
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return NumberOf(a) < NumberOf(b); });
  const QMap<QString, QString> friendly = FriendlyNames();
  QList<SystemPort> ports;
  for (const QString& name : names) {
    // A name missing from the map gives an empty description.
    ports.append({name, friendly.value(name)});
  }
  return ports;
}

bool PortPresent(const QString& portName) {
  const QString name = ComPortOf(portName);
  if (name.isEmpty()) {
    return !portName.isEmpty() && QFileInfo::exists(portName);
  }
  wchar_t target[1024];
  const std::wstring wide = ToWide(name);
  // The serial map is read only if the device name query fails.
  return QueryDosDeviceW(wide.c_str(), target, static_cast<DWORD>(std::size(target))) != 0 ||
         PortsInSerialMap().contains(name);
}

}  // namespace panel::comm
