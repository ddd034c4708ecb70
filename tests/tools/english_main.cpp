// The tools' plain parts speak through the translation, as the command line
// does: the tests run with an application and the English translation at
// hand (English() below), built from i18n/ as the program has it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "english.h"

namespace panel::testing {

English::English() : translator(std::make_unique<QTranslator>()) {
  installed = translator->load(QStringLiteral(PANEL_ENGLISH_QM)) &&
              QCoreApplication::installTranslator(translator.get());
}

English::~English() {
  if (installed) {
    QCoreApplication::removeTranslator(translator.get());
  }
}

}  // namespace panel::testing

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
