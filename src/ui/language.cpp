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
  // The system's own words (a file error's cause) follow: English ones in
  // English, the user's locale's in Chinese.
  std::setlocale(LC_MESSAGES, language == Language::kEnglish ? "C" : "");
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
    // it is installed (Debian qt6-translations-l10n), and stay English
    // when it is not.
    if (!translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                          QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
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
