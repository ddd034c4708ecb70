#include "ui/panel_faces.h"

#include <fontconfig/fontconfig.h>
#include <hb-subset.h>
#include <hb.h>

#include <QByteArray>
#include <QFontDatabase>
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

}  // namespace

std::string_view PanelCharacters() {
  return kPanelCharacters;
}

bool RegisterPanelMingFace(std::string_view text) {
  static const bool registered = [text] {
    const std::optional<FaceFile> file = FindSystemFace();
    if (!file) {
      return false;
    }
    const QByteArray font = CutDownFace(*file, text);
    return !font.isEmpty() && QFontDatabase::addApplicationFontFromData(font) >= 0;
  }();
  return registered;
}

}  // namespace panel::ui
