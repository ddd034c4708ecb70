#include "ui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>

namespace panel::ui {

namespace {

// Built in from i18n/ at build time; nothing is read from the disk.
constexpr char kEnglishTranslation[] = ":/i18n/rq_modbus_en.qm";

}  // namespace

std::optional<Language> LanguageFromCode(const QString& code) {
  if (code == QStringLiteral("zh")) {
    return Language::kChinese;
  }
  if (code == QStringLiteral("en")) {
    return Language::kEnglish;
  }
  return std::nullopt;
}

QString LanguageCode(Language language) {
  return language == Language::kEnglish ? QStringLiteral("en") : QStringLiteral("zh");
}

bool UseLanguage(Language language) {
#ifdef LC_MESSAGES
  // The system's own words (a file error's cause) follow: English ones in
  // English, the user's locale's in Chinese. Windows has no such category:
  // its messages come in the language of the system.
  std::setlocale(LC_MESSAGES, language == Language::kEnglish ? "C" : "");
#endif
  static QTranslator* installed = nullptr;
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (language == Language::kChinese) {
    // The panel's texts are Chinese already. Qt's own (the buttons of a
    // question, the file dialogs) come from Qt's Chinese translation when
    // it is installed (Debian qt6-translations-l10n; translations/ beside
    // the Windows program), and stay English when it is not.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    const auto load = [&](const QString& folder) {
      return translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder);
    };
    if (!load(QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        !load(QCoreApplication::applicationDirPath() + QStringLiteral("/translations"))) {
      delete translator;
      return true;
    }
  } else if (!translator->load(QString::fromLatin1(kEnglishTranslation))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace panel::ui
