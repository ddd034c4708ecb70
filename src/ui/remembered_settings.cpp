#include "ui/remembered_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

#include "files/whole_file.h"
#include "text_forms/leading_integer.h"

namespace panel::ui {

namespace {

const QString kPortName = QStringLiteral("port/name");
const QString kBaudRate = QStringLiteral("port/baud");
const QString kFraming = QStringLiteral("port/framing");
const QString kStation = QStringLiteral("port/station");
const QString kOpenAtStart = QStringLiteral("port/openAtStart");
const QString kWindowPosition = QStringLiteral("window/position");
const QString kLanguage = QStringLiteral("ui/language");

// A file of another kind, or a broken one, can be large: only this much is
// taken for a settings file.
constexpr qint64 kLargestSettingsFile = 64 * 1024;


}  // namespace

// ~/.config/RQ_Modbus/settings.ini on Linux. On Windows the same INI file
// in the user's roaming profile, %APPDATA%\RQ_Modbus\settings.ini, rather
// than the registry: the same keys and the same checks of a damaged file on
// both systems, one file the operator can copy to the next PC or send in,
// and a profile that follows the user from PC to PC in a plant's domain.
QString SettingsStore::DefaultPath() {
#if defined(Q_OS_WIN)
  constexpr auto kSettingsLocation = QStandardPaths::AppDataLocation;
#else
  constexpr auto kSettingsLocation = QStandardPaths::AppConfigLocation;
#endif
  return QDir(QStandardPaths::writableLocation(kSettingsLocation))
      .filePath(QStringLiteral("settings.ini"));
}

SettingsStore::SettingsStore(QString path) : path(std::move(path)) {}

QString SettingsStore::Loaded::Warning() const {
  switch (problem) {
    case Problem::kNone:
      return {};
    case Problem::kUnreadable:
      return QCoreApplication::translate("SettingsStore",
                                         "无法读取设置文件 %1（%2），使用默认设置。")
          .arg(path, access.Cause());
    case Problem::kCorrupt:
      return QCoreApplication::translate("SettingsStore", "设置文件 %1 已损坏，使用默认设置。")
          .arg(path);
    case Problem::kBadValues:
      return QCoreApplication::translate("SettingsStore",
                                         "设置文件 %1 中有无效的值，已改用默认值。")
          .arg(path);
  }
  return {};
}

SettingsStore::Loaded SettingsStore::Load() const {
  Loaded loaded;
  loaded.path = path;
  if (files::KindOf(path) == files::PathKind::kMissing) {
    return loaded;  // the first run: the defaults, nothing to warn of
  }
  QByteArray bytes;
  loaded.access = files::ReadWhole(path, kLargestSettingsFile, &bytes);
  if (!loaded.access.Ok()) {
    loaded.problem = Loaded::Problem::kUnreadable;
    return loaded;
  }
  // A settings file is UTF-8 text; anything else was written by something
  // else, or broken on the way.
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString decoded = utf8.decode(bytes);  // decoding sets hasError()
  const QSettings settings(path, QSettings::IniFormat);
  if (utf8.hasError() || bytes.contains('\0') || settings.status() != QSettings::NoError) {
    loaded.problem = Loaded::Problem::kCorrupt;
    return loaded;
  }
  bool bad = false;
  RememberedSettings& out = loaded.settings;
  if (settings.contains(kPortName)) {
    const QString name = settings.value(kPortName).toString();
    bad |= name.isEmpty();
    out.port.portName = name.isEmpty() ? out.port.portName : name;
  }
  if (settings.contains(kBaudRate)) {
    bool ok = false;
    const int rate = settings.value(kBaudRate).toString().toInt(&ok);
    bad |= !ok || rate <= 0;
    out.port.line.baudRate = ok && rate > 0 ? rate : out.port.line.baudRate;
  }
  if (settings.contains(kFraming)) {
    const auto parity = comm::ParityForFraming(settings.value(kFraming).toString());
    bad |= !parity.has_value();
    out.port.line.parity = parity.value_or(out.port.line.parity);
  }
  if (settings.contains(kStation)) {
    const QString station = settings.value(kStation).toString();
    const bool valid = text_forms::StationFromText(station.toStdString()).has_value();
    bad |= !valid;
    out.station = valid ? station : out.station;
  }
  if (settings.contains(kOpenAtStart)) {
    const QString open = settings.value(kOpenAtStart).toString();
    bad |= open != QStringLiteral("true") && open != QStringLiteral("false");
    out.openAtStart = open == QStringLiteral("true");
  }
  if (settings.contains(kWindowPosition)) {
    const QPoint position = settings.value(kWindowPosition).toPoint();
    bad |= settings.value(kWindowPosition).typeId() != QMetaType::QPoint;
    if (!bad) {
      out.windowPosition = position;
    }
  }
  if (settings.contains(kLanguage)) {
    const auto language = LanguageFromCode(settings.value(kLanguage).toString());
    bad |= !language.has_value();
    out.language = language.value_or(out.language);
  }
  if (bad) {
    loaded.problem = Loaded::Problem::kBadValues;
  }
  return loaded;
}

bool SettingsStore::Save(const RememberedSettings& remembered) const {
  QSettings settings(path, QSettings::IniFormat);
  settings.setValue(kPortName, remembered.port.portName);
  settings.setValue(kBaudRate, remembered.port.line.baudRate);
  settings.setValue(kFraming, comm::FramingText(remembered.port.line.parity));
  settings.setValue(kStation, remembered.station);
  settings.setValue(kOpenAtStart, remembered.openAtStart);
  settings.setValue(kLanguage, LanguageCode(remembered.language));
  if (remembered.windowPosition) {
    settings.setValue(kWindowPosition, *remembered.windowPosition);
  }
  settings.sync();
  return settings.status() == QSettings::NoError;
}

QVariant SettingsStore::Value(const QString& key, const QVariant& fallback) const {
  const QSettings settings(path, QSettings::IniFormat);
  return settings.value(key, fallback);
}

void SettingsStore::SetValue(const QString& key, const QVariant& value) const {
  QSettings settings(path, QSettings::IniFormat);
  settings.setValue(key, value);
}

}  // namespace panel::ui
