// While one lives, the panel's texts come out in English, from the
// translation the program is built with.
#pragma once

#include <QTranslator>
#include <memory>

namespace panel::testing {

class English {
 public:
  English();
  ~English();
  English(const English&) = delete;
  English& operator=(const English&) = delete;
  // Whether the translation was found and is in use.
  bool Installed() const { return installed; }

 private:
  std::unique_ptr<QTranslator> translator;
  bool installed = false;
};

}  // namespace panel::testing
