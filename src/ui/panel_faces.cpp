#include "ui/panel_faces.h"

#include <fontconfig/fontconfig.h>
#include <hb-subset.h>
#include <hb.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QSaveFile>
#include <QStandardPaths>
#include <QList>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "ui/panel_characters.h"

namespace panel::ui {

namespace {

constexpr char32_t kFirstPrintableAscii = 0x20;
constexpr char32_t kLastPrintableAscii = 0x7E;
// A cached face larger than this is not the panel's: its cut is some 36 KB.
constexpr qint64 kCachedFaceLimit = 4 * 1024 * 1024;

template <typename T, void (*Destroy)(T*)>
struct Deleter {
  void operator()(T* object) const { Destroy(object); }
};
using Blob = std::unique_ptr<hb_blob_t, Deleter<hb_blob_t, hb_blob_destroy>>;
using Face = std::unique_ptr<hb_face_t, Deleter<hb_face_t, hb_face_destroy>>;
using SubsetInput =
    std::unique_ptr<hb_subset_input_t, Deleter<hb_subset_input_t, hb_subset_input_destroy>>;

struct FaceFile {
  std::string path;
  int index = 0;
};

// Where fontconfig has the system face: the file and the face's index in it.
std::optional<FaceFile> FindSystemFace() {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(kSystemMingFamily));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) {
    return std::nullopt;
  }
  std::optional<FaceFile> found;
  FcChar8* family = nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  // fontconfig answers with some face whatever is asked; only this one will do.
  if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
      std::string_view(reinterpret_cast<const char*>(family)) == kSystemMingFamily &&
      FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
      FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) {
    found = FaceFile{reinterpret_cast<const char*>(file), index};
  }
  FcPatternDestroy(match);
  return found;
}

// A 'name' table that gives the face our family name: format 0, Windows
// platform, Unicode BMP, US English, strings in UTF-16 big-endian.
QByteArray NameTable() {
  const std::array<std::pair<quint16, QString>, 5> names{{
      {1, QString::fromLatin1(kPanelMingFamily)},
      {2, QStringLiteral("Light")},
      {3, QStringLiteral("%1 Light").arg(QLatin1String(kPanelMingFamily))},
      {4, QStringLiteral("%1 Light").arg(QLatin1String(kPanelMingFamily))},
      {6, QStringLiteral("ARPLUMingPanel-Light")},
  }};
  QByteArray records;
  QByteArray strings;
  const auto put16 = [](QByteArray& out, quint16 value) {
    out.append(static_cast<char>(value >> 8));
    out.append(static_cast<char>(value & 0xFF));
  };
  for (const auto& [id, text] : names) {
    QByteArray utf16;
    for (const QChar c : text) {
      put16(utf16, c.unicode());
    }
    for (const quint16 field :
         {quint16{3}, quint16{1}, quint16{0x0409}, id, static_cast<quint16>(utf16.size()),
          static_cast<quint16>(strings.size())}) {
      put16(records, field);
    }
    strings += utf16;
  }
  QByteArray table;
  put16(table, 0);
  put16(table, static_cast<quint16>(names.size()));
  put16(table, static_cast<quint16>(6 + records.size()));
  return table + records + strings;
}

// The face cut down to `text`'s characters and printable ASCII, under our
// family name; empty when it cannot be made.
QByteArray CutDownFace(const FaceFile& file, std::string_view text) {
  const Blob source(hb_blob_create_from_file_or_fail(file.path.c_str()));
  if (!source) {
    return {};
  }
  const Face face(hb_face_create(source.get(), static_cast<unsigned>(file.index)));
  const SubsetInput input(hb_subset_input_create_or_fail());
  if (!input) {
    return {};
  }
  hb_set_t* unicodes = hb_subset_input_unicode_set(input.get());
  hb_set_add_range(unicodes, kFirstPrintableAscii, kLastPrintableAscii);
  const QString characters = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  for (const uint c : characters.toUcs4()) {
    hb_set_add(unicodes, c);
  }
  const Face subset(hb_subset_or_fail(face.get(), input.get()));
  if (!subset) {
    return {};
  }
  // Rebuild it with every table of the subset but its name.
  const Blob subsetBlob(hb_face_reference_blob(subset.get()));
  const Face cut(hb_face_create(subsetBlob.get(), 0));
  std::array<hb_tag_t, 64> tags{};
  unsigned tagCount = tags.size();
  hb_face_get_table_tags(cut.get(), 0, &tagCount, tags.data());
  const Face builder(hb_face_builder_create());
  const hb_tag_t nameTag = HB_TAG('n', 'a', 'm', 'e');
  for (unsigned i = 0; i < tagCount; ++i) {
    if (tags[i] != nameTag) {
      const Blob table(hb_face_reference_table(cut.get(), tags[i]));
      hb_face_builder_add_table(builder.get(), tags[i], table.get());
    }
  }
  const QByteArray name = NameTable();
  const Blob nameBlob(hb_blob_create(name.constData(), static_cast<unsigned>(name.size()),
                                     HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr));
  hb_face_builder_add_table(builder.get(), nameTag, nameBlob.get());
  const Blob font(hb_face_reference_blob(builder.get()));
  unsigned length = 0;
  const char* data = hb_blob_get_data(font.get(), &length);
  // Copied out, so the system file is unmapped when the blobs go.
  return QByteArray(data, static_cast<qsizetype>(length));
}

// The name of the cut-down face in the cache folder: after the system file
// it was cut from (its path, size and time, the face's index), the
// characters it holds and the subsetter's version, so that any of them
// changing cuts the face again.
QString CachedFaceName(const FaceFile& file, std::string_view text) {
  const QFileInfo source(QString::fromStdString(file.path));
  QCryptographicHash key(QCryptographicHash::Sha1);
  key.addData(QByteArray::fromStdString(file.path));
  key.addData(QByteArray::number(source.size()));
  key.addData(QByteArray::number(source.lastModified().toMSecsSinceEpoch()));
  key.addData(QByteArray::number(file.index));
  key.addData(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  key.addData(QByteArrayView(kPanelMingFamily));
  key.addData(QByteArrayView(HB_VERSION_STRING));
  return QStringLiteral("panel-ming-%1.ttf").arg(QString::fromLatin1(key.result().toHex().left(20)));
}

// A face the font loader can take: glyphs in it.
bool LooksLikeAFace(const QByteArray& font) {
  if (font.isEmpty()) {
    return false;
  }
  const Blob blob(hb_blob_create(font.constData(), static_cast<unsigned>(font.size()),
                                 HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  const Face face(hb_face_create(blob.get(), 0));
  return hb_face_get_glyph_count(face.get()) > 0;
}

bool Register(const QByteArray& font) {
  const int id = QFontDatabase::addApplicationFontFromData(font);
  if (id < 0) {
    return false;
  }
  if (QFontDatabase::applicationFontFamilies(id).contains(QString::fromLatin1(kPanelMingFamily))) {
    return true;
  }
  QFontDatabase::removeApplicationFont(id);
  return false;
}

}  // namespace

std::string_view PanelCharacters() {
  return kPanelCharacters;
}

QString PanelFaceCacheFolder() {
  return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QByteArray CutDownPanelFace(std::string_view text, const QString& cacheFolder) {
  const std::optional<FaceFile> file = FindSystemFace();
  if (!file) {
    return {};
  }
  const QString cached = QDir(cacheFolder).filePath(CachedFaceName(*file, text));
  if (QFile saved(cached); saved.open(QIODevice::ReadOnly)) {
    // 36 KB read instead of 21 MB cut: the start of every run but the first.
    QByteArray font = saved.read(kCachedFaceLimit);
    if (LooksLikeAFace(font)) {
      return font;
    }
  }
  QByteArray font = CutDownFace(*file, text);
  if (!font.isEmpty() && !cacheFolder.isEmpty() && QDir().mkpath(cacheFolder)) {
    // A cache that cannot be written costs only the next start's time.
    QSaveFile out(cached);
    if (out.open(QIODevice::WriteOnly) && out.write(font) == font.size()) {
      out.commit();
    }
  }
  return font;
}

bool RegisterPanelMingFace(std::string_view text) {
  static const bool registered = [text] {
    const QByteArray font = CutDownPanelFace(text, PanelFaceCacheFolder());
    return !font.isEmpty() && Register(font);
  }();
  return registered;
}

}  // namespace panel::ui
