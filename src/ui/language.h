// The language of the panel's texts. Chinese, the texts' own language, is
// the default; English comes from a translation built into the program.
#pragma once

#include <QString>
#include <optional>

namespace panel::ui {

enum class Language { kChinese, kEnglish };

// "zh" or "en"; none for anything else.
std::optional<Language> LanguageFromCode(const QString& code);
QString LanguageCode(Language language);

// Installs the translation for `language` in the application (before any
// window is made): for Chinese, only Qt's own texts, when Qt's Chinese
// translation is installed. The system's messages (an errno's words)
// follow: English for English, the user's locale for Chinese. False when
// the English cannot be loaded.
bool UseLanguage(Language language);

}  // namespace panel::ui
