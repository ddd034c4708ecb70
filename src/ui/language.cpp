#include "ui/language.h"

#include <QCoreApplication>
#include <QTranslator>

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
  static QTranslator* installed = nullptr;
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  if (language == Language::kChinese) {
    return true;  // the texts' own language
  }
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(QString::fromLatin1(kEnglishTranslation))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

}  // namespace panel::ui
