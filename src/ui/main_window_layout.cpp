// Where every control of the window stands, with its caption, font and
// colours. Positions and sizes are pixels, relative to the parent, and stay
// fixed whatever the window's size; a control reaching past its parent is cut.

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <map>
#include <string>
#include <vector>

#include "comm/port_settings.h"
#include "link/status_word.h"
#include "pictures/lamp_pictures.h"
#include "ui/main_window.h"
#include "ui/panel_faces.h"
#include "values/panel_presenter.h"
#include "values/parameter_entries.h"
#include "values/parameter_tables.h"

namespace panel::ui {
namespace {

// Fixed colours of the classic desktop look.
const QColor kWorkspaceGrey(171, 171, 171);  // behind the main area
const QColor kHotTrackBlue(0, 102, 204);     // title strip
const QColor k3dLightGrey(227, 227, 227);    // main area, display cells
const QColor kScrollBarGrey(200, 200, 200);  // strips and panels
const QColor kEditPurple(0x80, 0x00, 0x80);  // edit cells
const QColor kMaroon(0x80, 0x00, 0x00);      // the communication switch
const QColor kHolderWhite(255, 255, 255);    // small lamp holders

// The nearest Debian fonts: DejaVu Sans for "MS Sans Serif" and
// "Arial Unicode MS", AR PL UMing (a Song/Ming face) for "宋体". Chinese text
// in a sans caption falls back to the same Ming face, as it falls back to
// 宋体 on a Chinese desktop; one CJK face keeps the memory small.
//
// On Windows the window's own faces come first: "Microsoft Sans Serif" and
// 宋体 (SimSun), which every Chinese Windows has; the Debian names after them
// are what Wine finds on the Linux machine the Windows build is tested on.
#if defined(Q_OS_WIN)
const QStringList kSansFamilies{"Microsoft Sans Serif", "SimSun", "DejaVu Sans", kSystemMingFamily};
const QStringList kSongFamilies{"SimSun", "NSimSun", kSystemMingFamily, "AR PL UMing TW"};
#else
const QStringList kSansFamilies{"DejaVu Sans", kPanelMingFamily, kSystemMingFamily};
const QStringList kSongFamilies{kPanelMingFamily, kSystemMingFamily, "AR PL UMing TW"};
#endif

QFont Font(const QStringList& families, int pixelSize, bool bold = false, bool italic = false) {
  QFont font;
  font.setFamilies(families);
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  font.setItalic(italic);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
}

template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

BevelPanel* Panel(QWidget* parent, const char* name, QRect rect, Bevel outer, Bevel inner,
                  const QColor& fill) {
  auto* panel = new BevelPanel(parent, outer, inner, fill);
  return Place(panel, name, rect.x(), rect.y(), rect.width(), rect.height());
}

BevelPanel* LoweredStrip(QWidget* parent, const char* name, QRect rect) {
  return Panel(parent, name, rect, Bevel::kLowered, Bevel::kLowered, kScrollBarGrey);
}

QLabel* Label(QWidget* parent, const char* name, QRect rect, const QString& caption,
              const QFont& font, const QColor& colour = Qt::black) {
  auto* label =
      Place(new QLabel(caption, parent), name, rect.x(), rect.y(), rect.width(), rect.height());
  label->setFont(font);
  SetTextColour(label, colour);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

// A one-line text cell: right-aligned bold Song text of 19 pixels.
QLineEdit* Cell(QWidget* parent, const char* name, QRect rect, const QColor& ground) {
  auto* cell = Place(new QLineEdit(QStringLiteral("0"), parent), name, rect.x(), rect.y(),
                     rect.width(), rect.height());
  cell->setFont(Font(kSongFamilies, 19, true));
  cell->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  QPalette palette = cell->palette();
  palette.setColor(QPalette::Base, ground);
  palette.setColor(QPalette::Text, Qt::black);
  cell->setPalette(palette);
  cell->setTextMargins(0, 0, 0, 0);
  return cell;
}

QComboBox* DropDown(QWidget* parent, const char* name, QRect rect, const QStringList& items,
                    const QString& text, bool editable) {
  auto* box = Place(new QComboBox(parent), name, rect.x(), rect.y(), rect.width(), rect.height());
  box->setEditable(editable);
  box->addItems(items);
  box->setCurrentText(text);
  // Items longer than the box still show whole in the open list.
  box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
  return box;
}

QPushButton* Button(QWidget* parent, const char* name, QRect rect, const QString& caption) {
  auto* button = Place(new QPushButton(caption, parent), name, rect.x(), rect.y(), rect.width(),
                       rect.height());
  button->setAutoDefault(false);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

QLabel* Picture(QWidget* parent, const char* name, QRect rect, const QPixmap& pixmap) {
  auto* picture = Place(new QLabel(parent), name, rect.x(), rect.y(), rect.width(), rect.height());
  picture->setPixmap(pixmap);
  picture->setAttribute(Qt::WA_TranslucentBackground);
  return picture;
}

// A small lamp: a white holder with a lowered bevel, the lit picture and
// the dark picture over it.
void SmallLamp(QWidget* parent, const char* holder, QRect rect, const char* lit, const char* dark) {
  auto* box = Panel(parent, holder, rect, Bevel::kLowered, Bevel::kNone, kHolderWhite);
  const QRect inside(1, 1, rect.width() - 3, rect.height() - 1);
  Picture(box, lit, inside, pictures::SmallLampLit(inside.size()));
  Picture(box, dark, inside, pictures::SmallLampDark(inside.size()))->raise();
}

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The name of a control the logic drives, as its objectName.
std::string Name(view::Control control) {
  return std::string(view::ControlName(control));
}

QStringList Texts(std::span<const std::string_view> items) {
  QStringList list;
  for (const std::string_view item : items) {
    list << ToQString(item);
  }
  return list;
}

QStringList MenuItemTexts(const values::Menu& menu) {
  QStringList list;
  for (const values::MenuItem& item : menu.items) {
    list << ToQString(item.text);
  }
  return list;
}

}  // namespace

QFont ToolFont() {
  QFont font = QApplication::font();
  font.setFamilies(kSansFamilies);
  return font;
}

void MainWindow::BuildControls() {
  RegisterPanelMingFace(PanelCharacters());
  setWindowTitle(QString::fromUtf8(kWindowCaption));
  setObjectName(QStringLiteral("Form1"));

  // The panel is the window's central area; the menu bar and the status bar
  // keep their own look.
  clientArea = new QWidget(this);
  clientArea->setObjectName(QStringLiteral("ClientArea"));
  clientArea->setAutoFillBackground(true);
  QPalette workspacePalette = clientArea->palette();
  workspacePalette.setColor(QPalette::Window, kWorkspaceGrey);
  clientArea->setPalette(workspacePalette);
  clientArea->setFont(Font(kSansFamilies, 11));
  setCentralWidget(clientArea);

  // Title strip across the top of the client area.
  Label1 = Place(new QLabel(tr("溫控表控制界面  "), clientArea), "Label1", 0, 0,
                 kClientSize.width(), 24);
  Label1->setFont(Font(kSansFamilies, 20, true, true));
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setAutoFillBackground(true);
  {
    QPalette palette = Label1->palette();
    palette.setColor(QPalette::Window, kHotTrackBlue);
    palette.setColor(QPalette::WindowText, Qt::white);
    Label1->setPalette(palette);
  }

  Panel2 =
      Panel(clientArea, "Panel2", {40, 24, 801, 521}, Bevel::kRaised, Bevel::kNone, k3dLightGrey);

  auto* panel6 = LoweredStrip(Panel2, "Panel6", {-16, -3, 513, 49});
  panel6->SetCaption(QStringLiteral("OMBRIX"));
  panel6->setFont(Font(kSansFamilies, 19));

  // Communication strip: switch, link lamp, station address.
  auto* panel5 = LoweredStrip(Panel2, "Panel5", {-8, 55, 505, 41});
  CheckBox2 = Place(new QCheckBox(tr("通讯"), panel5), "CheckBox2", 24, 8, 49, 25);
  SetTextColour(CheckBox2, kMaroon);
  Image7 = Picture(panel5, "Image7", {88, 8, 33, 33}, pictures::RoundLampDark());
  Image14 = Picture(panel5, "Image14", {88, 8, 33, 33}, pictures::RoundLampLit());
  Label(panel5, "Label9", {160, 8, 78, 19}, tr("地址:   "), Font(kSongFamilies, 19));
  QStringList stations;
  for (int station = 1; station <= 120; ++station) {
    stations << QString::number(station);
  }
  ComboBox1 = DropDown(panel5, "ComboBox1", {208, 8, 49, 21}, stations, QStringLiteral("1"), true);

  // PV and SP strip.
  auto* panel4 = LoweredStrip(Panel2, "Panel4", {0, 106, 497, 49});
  const QFont unitFont = Font(kSansFamilies, 24);
  Label(panel4, "Label2", {25, 1, 84, 24}, QStringLiteral("PV:    "), Font(kSongFamilies, 24),
        Qt::red);
  Memo3 = Cell(panel4, "Memo3", {73, 7, 73, 26}, k3dLightGrey);
  SetTextColour(Memo3, Qt::red);
  Label(panel4, "Label3", {153, 1, 24, 24}, QStringLiteral("'C"), unitFont);
  Label(panel4, "Label5", {201, 1, 84, 24}, QStringLiteral("SP:    "), Font(kSongFamilies, 24));
  Memo7 = Cell(panel4, "Memo7", {241, 7, 73, 26}, k3dLightGrey);
  Label(panel4, "Label15", {321, 1, 24, 24}, QStringLiteral("'C"), unitFont);
  BitBtn5 = Button(panel4, "BitBtn5", {352, 8, 57, 25}, ToQString(values::kSetCaption));
  Memo1 = Cell(panel4, "Memo1", {417, 7, 73, 27}, kEditPurple);

  // Port settings panel, bold throughout.
  auto* panel3 = LoweredStrip(Panel2, "Panel3", {512, -3, 297, 156});
  panel3->setFont(Font(kSansFamilies, 11, true));
  const QFont portLabelFont = Font(kSongFamilies, 16, true);
  Label(panel3, "Label23", {58, 10, 52, 16}, tr("端口: "), portLabelFont);
  ComboBox4 = Place(new PortComboBox(panel3), "ComboBox4", 106, 2, 97, 21);
  ComboBox4->lineEdit()->setPlaceholderText(tr("COM1、tcp://主机"));
  Label(panel3, "Label25", {42, 34, 87, 16}, tr("波特率:   "), portLabelFont);
  const comm::PortSettings defaults;
  QStringList baudRates;
  for (const std::int32_t rate : comm::kBaudRates) {
    baudRates << QString::number(rate);
  }
  ComboBox5 = DropDown(panel3, "ComboBox5", {106, 34, 97, 21}, baudRates,
                       QString::number(defaults.line.baudRate), true);
  Label(panel3, "Label26", {58, 66, 52, 16}, tr("位元: "), portLabelFont);
  QStringList framings;
  for (const comm::FramingItem& framing : comm::kFramings) {
    framings << ToQString(framing.text);
  }
  ComboBox6 = DropDown(panel3, "ComboBox6", {106, 66, 97, 21}, framings,
                       comm::FramingText(defaults.line.parity), true);
  BitBtn7 = Button(panel3, "BitBtn7", {58, 96, 65, 35}, OpenPortCaption());
  Image9 = Picture(panel3, "Image9", {136, 96, 33, 33}, pictures::RoundLampDark());
  Image20 = Picture(panel3, "Image20", {136, 96, 33, 33}, pictures::RoundLampLit());

  // Status lamp strip: eight captioned lamps and a row of ten upright ones.
  const QFont smallSong = Font(kSongFamilies, 11);
  Label(Panel2, "Label7", {40, 160, 121, 13}, tr("信號提示燈:"), Font(kSansFamilies, 11));
  auto* panel8 =
      Panel(Panel2, "Panel8", {40, 176, 329, 73}, Bevel::kRaised, Bevel::kRaised, kScrollBarGrey);
  struct Lamp {
    const char* caption;
    int captionLeft;
    const char* holder;
    QPoint at;
    std::string lit;
    std::string dark;
  };
  // OUT1 and OUT2 stand first; no status bit drives them. The six after
  // them are the status word's lamps, in the order of that table.
  std::vector<Lamp> statusLamps{
      {"OUT1", 41, "Panel12", {40, 24}, "Image33", "Image1"},
      {"OUT2", 73, "Panel13", {72, 24}, "Image2", "Image3"},
  };
  struct LampPlace {
    int captionLeft;
    const char* holder;
    QPoint at;
  };
  const LampPlace statusPlaces[] = {
      {108, "Panel15", {104, 24}}, {139, "Panel16", {136, 24}}, {170, "Panel14", {168, 24}},
      {203, "Panel17", {200, 24}}, {235, "Panel18", {232, 24}}, {267, "Panel19", {264, 23}},
  };
  static_assert(std::size(statusPlaces) == link::kStatusLamps.size());
  for (std::size_t i = 0; i < link::kStatusLamps.size(); ++i) {
    const link::StatusLamp& lamp = link::kStatusLamps[i];
    const values::LampPictures& pictures = values::kStatusLampPictures[i];
    statusLamps.push_back({lamp.caption.data(), statusPlaces[i].captionLeft, statusPlaces[i].holder,
                           statusPlaces[i].at, Name(pictures.lit), Name(pictures.dark)});
  }
  int captionNumber = 1;
  for (const Lamp& lamp : statusLamps) {
    const QByteArray labelName = "StatusCaption" + QByteArray::number(captionNumber++);
    Label(panel8, labelName.constData(), {lamp.captionLeft, 9, 30, 12},
          QString::fromLatin1(lamp.caption), smallSong);
    SmallLamp(panel8, lamp.holder, {lamp.at, QSize(20, 10)}, lamp.lit.c_str(), lamp.dark.c_str());
  }
  const Lamp uprightLamps[] = {
      {"", 32, "Panel26", {32, 47}, "Image16", "Image12"},
      {"", 56, "Panel28", {56, 47}, "Image28", "Image18"},
      {"", 80, "Panel30", {80, 47}, "Image35", "Image19"},
      {"", 104, "Panel32", {104, 47}, "Image36", "Image21"},
      {"", 128, "Panel34", {128, 47}, "Image37", "Image22"},
      {"", 152, "Panel36", {152, 47}, "Image38", "Image23"},
      {"", 184, "Panel38", {184, 47}, "Image39", "Image25"},
      {"", 216, "Panel40", {216, 47}, "Image40", "Image24"},
      {"", 248, "Panel42", {248, 47}, "Image41", "Image26"},
      {"", 280, "Panel44", {280, 47}, "Image42", "Image17"},
  };
  for (const Lamp& lamp : uprightLamps) {
    SmallLamp(panel8, lamp.holder, {lamp.at, QSize(11, 18)}, lamp.lit.c_str(), lamp.dark.c_str());
  }

  // Program lamp panel: five segment lamps.
  Label(Panel2, "Label24", {400, 160, 121, 13}, tr("程控提示燈:"), Font(kSansFamilies, 11));
  auto* panel1 =
      Panel(Panel2, "Panel1", {400, 176, 97, 89}, Bevel::kRaised, Bevel::kRaised, kScrollBarGrey);
  const Lamp segmentLamps[] = {
      {QT_TR_NOOP("第一段:"), 7, "Panel20", {61, 7}, "Image76", "Image50"},
      {QT_TR_NOOP("第二段:"), 23, "Panel21", {61, 23}, "Image67", "Image60"},
      {QT_TR_NOOP("第三段:"), 39, "Panel22", {61, 39}, "Image68", "Image61"},
      {QT_TR_NOOP("第四段:"), 55, "Panel23", {61, 55}, "Image69", "Image62"},
      {QT_TR_NOOP("第五段:"), 71, "Panel24", {61, 71}, "Image70", "Image63"},
  };
  captionNumber = 1;
  for (const Lamp& lamp : segmentLamps) {
    const QByteArray labelName = "SegmentCaption" + QByteArray::number(captionNumber++);
    Label(panel1, labelName.constData(), {17, lamp.captionLeft + 2, 44, 12}, tr(lamp.caption),
          smallSong);
    SmallLamp(panel1, lamp.holder, {lamp.at, QSize(20, 10)}, lamp.lit.c_str(), lamp.dark.c_str());
  }

  // Program command buttons.
  auto* panel27 =
      Panel(Panel2, "Panel27", {616, 168, 113, 169}, Bevel::kRaised, Bevel::kNone, kScrollBarGrey);
  QPushButton** commandButtons[] = {&Button1, &Button2, &Button3, &Button4, &Button5};
  for (std::size_t i = 0; i < values::kProgramCommands.size(); ++i) {
    const QByteArray name = "Button" + QByteArray::number(static_cast<int>(i) + 1);
    const std::string_view caption = values::kProgramCommands[i].caption;
    *commandButtons[i] =
        Button(panel27, name.constData(), {48, 8 + 32 * static_cast<int>(i), 49, 25},
               QString::fromUtf8(caption.data(), static_cast<qsizetype>(caption.size())));
  }

  // The four menu panels, built from the menu tables: the selector's items
  // and start item, the display cell, the button, the edit cell and the
  // lists of enumerated parameters. Only the headings and places are here.
  struct MenuLayout {
    const char* heading;
    const char* label;
    int headingWidth;
    const char* panel;
    int left;
    QComboBox** selectorMember;
    QLineEdit** displayMember;
    QPushButton** buttonMember;
    QLineEdit** editMember;
  };
  const MenuLayout menuLayouts[] = {
      {QT_TR_NOOP("第一層菜單:"), "Label27", 97, "Panel7", 40, &ComboBox2, &Memo2, &BitBtn1,
       &Memo4},
      {QT_TR_NOOP("第二層菜單:"), "Label28", 105, "Panel9", 176, &ComboBox3, &Memo6, &BitBtn2,
       &Memo5},
      {QT_TR_NOOP("第三層菜單:"), "Label29", 113, "Panel10", 312, &ComboBox7, &Memo9, &BitBtn3,
       &Memo8},
      {QT_TR_NOOP("第四層菜單:"), "Label30", 121, "Panel11", 448, &ComboBox8, &Memo11, &BitBtn4,
       &Memo10},
  };
  static_assert(std::size(menuLayouts) == values::kMenuCount);
  const std::map<view::Control, QComboBox**> listMembers{
      {view::Control::ComboBox9, &ComboBox9},   {view::Control::ComboBox10, &ComboBox10},
      {view::Control::ComboBox11, &ComboBox11}, {view::Control::ComboBox12, &ComboBox12},
      {view::Control::ComboBox16, &ComboBox16},
  };
  // The lists of a menu share one slot over its display cell and button.
  const QRect listSlot(24, 56, 65, 21);
  for (std::size_t i = 0; i < std::size(menuLayouts); ++i) {
    const MenuLayout& layout = menuLayouts[i];
    const values::Menu& menu = values::kMenus[i];
    Label(Panel2, layout.label, {layout.left, 296, layout.headingWidth, 13}, tr(layout.heading),
          Font(kSansFamilies, 11));
    auto* box = Panel(Panel2, layout.panel, {layout.left, 312, 113, 153}, Bevel::kRaised,
                      Bevel::kNone, kScrollBarGrey);
    *layout.selectorMember = DropDown(box, Name(menu.selector).c_str(), {8, 2, 97, 21},
                                      MenuItemTexts(menu), ToQString(menu.startItem), true);
    (*layout.selectorMember)->setFont(Font(kSansFamilies, 11, true));
    *layout.displayMember = Cell(box, Name(menu.display).c_str(), {16, 31, 73, 27}, k3dLightGrey);
    for (const values::MenuItem& item : menu.items) {
      if (item.presentation == values::Presentation::kList) {
        const values::Enumeration& e = *item.enumeration;
        const QStringList listItems = Texts(e.items);
        *listMembers.at(e.list) =
            DropDown(box, Name(e.list).c_str(), listSlot, listItems, listItems.front(), false);
      }
    }
    *layout.buttonMember =
        Button(box, Name(menu.button).c_str(), {16, 72, 75, 25}, ToQString(values::kSetCaption));
    *layout.editMember = Cell(box, Name(menu.edit).c_str(), {16, 111, 73, 27}, kEditPurple);
  }

  Memo12 = Cell(Panel2, "Memo12", {656, 383, 73, 27}, k3dLightGrey);
  Memo13 = Cell(Panel2, "Memo13", {656, 431, 73, 27}, k3dLightGrey);

  // Every cell is one line; PV and SP are read-only, and only the ones the
  // entry filter guards take keys (see eventFilter).
  move(kWindowPosition);
}

}  // namespace panel::ui
