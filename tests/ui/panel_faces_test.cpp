// The panel's cut-down Ming face: registered under its own name, holding
// every character of the panel's texts, and the one the panel's cells use.

#include <QFontDatabase>
#include <QFontInfo>
#include <QRawFont>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "ui/panel_faces.h"

namespace panel::ui {
namespace {

class PanelFacesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (!QFontDatabase::families().contains(QString::fromLatin1(kSystemMingFamily))) {
      QSKIP("AR PL UMing (fonts-arphic-uming) is not installed here");
    }
  }

  void theTextsCharactersWereGathered() {
    const QString characters = QString::fromUtf8(PanelCharacters().data(),
                                                 static_cast<qsizetype>(PanelCharacters().size()));
    for (const QString& caption :
         {QStringLiteral("通讯"), QStringLiteral("打开串口"), QStringLiteral("溫控表控制界面"),
          QStringLiteral("第四層菜單")}) {
      for (const QChar c : caption) {
        QVERIFY2(characters.contains(c), qPrintable(caption));
      }
    }
    for (const QChar c : characters) {
      QVERIFY(c.unicode() > 0x7F);
    }
    QCOMPARE(characters.size(), QSet<QChar>(characters.begin(), characters.end()).size());
  }

  void theCutDownFaceHoldsEveryCharacterOfThePanel() {
    QVERIFY(RegisterPanelMingFace(PanelCharacters()));
    QVERIFY(RegisterPanelMingFace(PanelCharacters()));  // once only, and still there
    const QString family = QString::fromLatin1(kPanelMingFamily);
    QVERIFY(QFontDatabase::families().contains(family));
    QFont font(family);
    font.setPixelSize(19);
    QCOMPARE(QFontInfo(font).family(), family);
    const QRawFont raw = QRawFont::fromFont(font);
    QVERIFY(raw.isValid());
    const QString characters = QString::fromUtf8(PanelCharacters().data(),
                                                 static_cast<qsizetype>(PanelCharacters().size()));
    for (const char32_t c : characters.toUcs4()) {
      QVERIFY2(raw.supportsCharacter(c), qPrintable(QString(QChar(c))));
    }
    for (char32_t c = 0x20; c <= 0x7E; ++c) {
      QVERIFY2(raw.supportsCharacter(c), qPrintable(QString::number(c)));
    }
    // Nothing beyond the panel's characters and ASCII: it is a cut-down face.
    QVERIFY(!raw.supportsCharacter(U'龍'));
  }

  // The cut is kept in the cache folder and read from there at the next
  // start; what is found there and is no face is cut again and replaced.
  void theCutIsKeptAndReadBack() {
    QTemporaryDir cache;
    QVERIFY(cache.isValid());
    const std::string_view text = "通讯";
    const QByteArray cut = CutDownPanelFace(text, cache.path());
    QVERIFY(!cut.isEmpty());
    const QStringList kept = QDir(cache.path()).entryList(QDir::Files);
    QCOMPARE(kept.size(), 1);
    const QString path = QDir(cache.path()).filePath(kept.front());

    // A face kept under the name is taken as it is: another valid face put
    // there comes back, so nothing was cut.
    const QByteArray other = CutDownPanelFace("打开串口", QString());
    QVERIFY(!other.isEmpty() && other != cut);
    QVERIFY(WriteFile(path, other));
    QCOMPARE(CutDownPanelFace(text, cache.path()), other);

    // Bytes that are no face are cut again and replaced.
    for (const QByteArray& spoilt : {QByteArray(), QByteArray("not a face"), QByteArray(4096, '\0')}) {
      QVERIFY(WriteFile(path, spoilt));
      QCOMPARE(CutDownPanelFace(text, cache.path()), cut);
      QFile again(path);
      QVERIFY(again.open(QIODevice::ReadOnly));
      QCOMPARE(again.readAll(), cut);
    }
  }

 private:
  static bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
  }
};

}  // namespace
}  // namespace panel::ui

QTEST_MAIN(panel::ui::PanelFacesTest)
#include "panel_faces_test.moc"
