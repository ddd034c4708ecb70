// What the panel remembers from one run to the next: the port settings, the
// station, where the window stood, whether to open the port at start, and
// the tools' own choices. Kept in an INI file under the user's
// configuration folder, saved as they change and read at start; options on
// the command line override them.
#pragma once

#include <QPoint>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

#include "comm/port_settings.h"
#include "files/whole_file.h"
#include "ui/language.h"

namespace panel::ui {

struct RememberedSettings {
  comm::PortSettings port;
  QString station = QStringLiteral("1");
  std::optional<QPoint> windowPosition;
  bool openAtStart = false;
  Language language = Language::kChinese;
};

class SettingsStore {
 public:
  // The file the panel keeps its settings in: settings.ini in the
  // application's configuration folder (a test folder in test mode).
  static QString DefaultPath();
  explicit SettingsStore(QString path = DefaultPath());

  struct Loaded {
    RememberedSettings settings;
    // What was wrong with the file; whatever it was, the defaults stand in.
    enum class Problem : std::uint8_t { kNone, kUnreadable, kCorrupt, kBadValues };
    Problem problem = Problem::kNone;
    QString path;
    files::FileResult access;  // kUnreadable: why
    // One line saying so, in the language in use when it is asked for (the
    // language is chosen after the settings are read); empty for kNone.
    QString Warning() const;
  };
  Loaded Load() const;
  // Writes all of them; false when the file cannot be written.
  bool Save(const RememberedSettings& settings) const;

  // A tool's own choice under `key` ("trend/span"), or `fallback`.
  QVariant Value(const QString& key, const QVariant& fallback = {}) const;
  void SetValue(const QString& key, const QVariant& value) const;

  const QString& Path() const { return path; }

 private:
  QString path;
};

}  // namespace panel::ui
