// The operator panel's main window: the menu bar with the tools, the panel
// itself (every control at its fixed place) and a status bar. It paints what
// the session shows (it is the screen of the session's panel model) and
// reports what the operator does: clicks, key presses, typed texts,
// selections and the port panel's settings go to the session as values.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "comm/open_result.h"
#include "comm/port_settings.h"
#include "session/panel_session.h"
#include "ui/bevel_panel.h"
#include "ui/port_combo_box.h"
#include "ui/remembered_settings.h"
#include "view/panel_view.h"

class QAction;

namespace panel::ui {

inline constexpr char kWindowCaption[] = "RQ_Modbus RTU";
// Captions and messages are translated where they are shown (tr()); these
// are their Chinese source texts.
inline constexpr char kOpenPortCaption[] = QT_TRANSLATE_NOOP("panel::ui::MainWindow", "打开串口");
inline constexpr char kClosePortCaption[] = QT_TRANSLATE_NOOP("panel::ui::MainWindow", "关闭串口");
inline constexpr char kOpenPortError[] = QT_TRANSLATE_NOOP("panel::ui::MainWindow", "打开串口错误");

// Where the window is first placed and how large the panel is. The
// original's outer size of 809 x 579 is this panel plus a classic 4-pixel
// frame and a 26-pixel caption bar; the menu bar above it and the status
// bar below it add their heights to the window.
inline constexpr QPoint kWindowPosition{208, 171};
inline constexpr QSize kClientSize{801, 545};

// The face of the menu bar, the status bar and the tool windows: the
// desktop's size of text in the panel's faces, so Chinese text needs no
// second CJK face (each one loaded costs megabytes of memory).
QFont ToolFont();

// A modal message box with one OK button: a refused value, a port that did
// not open.
struct Notice {
  QMessageBox::Icon icon = QMessageBox::Critical;
  QString text;
  QString informativeText;
};
// The box for a notice, titled with the program's name, not yet shown.
std::unique_ptr<QMessageBox> MakeNoticeBox(const Notice& notice, QWidget* parent);

class MainWindow : public QMainWindow, public view::PanelView {
  Q_OBJECT

 public:
  // `setup`: how the session makes its line and keeps time (tests give
  // their own).
  explicit MainWindow(session::SessionSetup setup = {});
  ~MainWindow() override;

  // What the session shows, painted on the widgets.
  void SetText(view::Control control, std::string_view text) override;
  void SetVisible(view::Control control, bool visible) override;
  void ShowError(std::string_view message) override;

  const session::LinkState& Link() const { return session->Link(); }
  session::PanelSession& Session() { return *session; }
  // The panel below the menu bar, 801 x 545.
  QWidget* ClientArea() const { return clientArea; }

  // Shows the settings in the port panel's boxes and hands them to the
  // session.
  void ShowPortSettings(const comm::PortSettings& settings);
  // Puts a text into the station box.
  void ShowStation(const QString& station);
  // Presses the open button and, once the port is open, ticks "通讯".
  void OpenPortAndPoll();
  // From now on the port panel, the station, the window's place and the
  // open-at-start choice are saved in `store` as they change.
  void RememberIn(const SettingsStore* store);
  // Puts the window there when its caption strip would be at least half on
  // the screens present; else in the middle of the primary screen.
  void MoveIfOnScreen(const QPoint& position);
  // What the window would save now.
  RememberedSettings Remembered() const;
  // The menu's open-at-start choice.
  void SetOpenAtStart(bool open);
  // The language the panel speaks now (chosen before the window was made).
  void SetLanguage(Language language);

  // The open/close button's two captions, in the language in use.
  static QString OpenPortCaption() { return tr(kOpenPortCaption); }
  static QString ClosePortCaption() { return tr(kClosePortCaption); }

  // Shows a line in the status line under the panel, with the time.
  void ShowStatus(const QString& text);
  // Opens the tool window of that name (tools::Tools()), or brings it to
  // the front; null for no such tool.
  QWidget* OpenTool(std::string_view id);

  // Shows a notice and returns once the operator has answered it. Tests
  // replace it to read the notice without a modal loop.
  std::function<void(const Notice&)> showNotice;

  // Handlers, named after their control and event.
  void FormCreate();
  void Timer1Timer();
  void Timer2Timer();
  void ComboBox4Change();
  void ComboBox5Change();
  void ComboBox6Change();
  void BitBtn7Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void BuildControls();
  void BuildMenuBar();
  void BuildStatusBar();
  void CheckStationText();
  void ShowPortLamp(bool open);
  void ShowPortButton();
  void OnPortOpened(const comm::OpenResult& result);
  void OnPortLost(const QString& where);
  void OnPortBack(const QString& where);
  void ShowWriteOutcome(const session::LineRecord& record);
  void ConnectHandlers();
  QWidget* Widget(view::Control control) const;

  std::unique_ptr<session::PanelSession> session;
  std::array<QWidget*, view::kControlCount> controls{};
  QWidget* clientArea = nullptr;

 public:
  // The controls the window's code works with, under their names in the
  // window (also their objectName). Lamp pictures that nothing drives are
  // reachable by objectName only.
  QLabel* Label1 = nullptr;
  BevelPanel* Panel2 = nullptr;
  // Communication strip.
  QCheckBox* CheckBox2 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QLabel* Image14 = nullptr;  // link lamp, lit (on top)
  QLabel* Image7 = nullptr;   // link lamp, dark
  // PV and SP.
  QLineEdit* Memo3 = nullptr;
  QLineEdit* Memo7 = nullptr;
  QPushButton* BitBtn5 = nullptr;
  QLineEdit* Memo1 = nullptr;
  // Port settings.
  PortComboBox* ComboBox4 = nullptr;
  QComboBox* ComboBox5 = nullptr;
  QComboBox* ComboBox6 = nullptr;
  QPushButton* BitBtn7 = nullptr;
  QLabel* Image20 = nullptr;  // port lamp, open (on top)
  QLabel* Image9 = nullptr;   // port lamp, closed
  // Program commands RUN, UP, DOWN, STOP, END.
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button5 = nullptr;
  // Menu 1.
  QComboBox* ComboBox2 = nullptr;
  QLineEdit* Memo2 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QLineEdit* Memo4 = nullptr;
  QComboBox* ComboBox9 = nullptr;
  // Menu 2.
  QComboBox* ComboBox3 = nullptr;
  QLineEdit* Memo6 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QLineEdit* Memo5 = nullptr;
  // Menu 3.
  QComboBox* ComboBox7 = nullptr;
  QLineEdit* Memo9 = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QLineEdit* Memo8 = nullptr;
  QComboBox* ComboBox10 = nullptr;
  QComboBox* ComboBox11 = nullptr;
  QComboBox* ComboBox12 = nullptr;
  QComboBox* ComboBox16 = nullptr;
  // Menu 4.
  QComboBox* ComboBox8 = nullptr;
  QLineEdit* Memo11 = nullptr;
  QPushButton* BitBtn4 = nullptr;
  QLineEdit* Memo10 = nullptr;
  // Diagnostic cells.
  QLineEdit* Memo12 = nullptr;
  QLineEdit* Memo13 = nullptr;

  // The session's menu refresh. (The poll tick runs with the line, on the
  // line's time: Timer1Timer ticks by hand.)
  QTimer* Timer2 = nullptr;

  // Under the panel: how the last write ended, or what became of the port.
  QLabel* statusLine = nullptr;
  // Where the settings are saved; none until RememberIn.
  const SettingsStore* settingsStore = nullptr;
  // Saves a moment after the last change (a window being dragged moves often).
  QTimer* saveTimer = nullptr;
  void SaveSettingsSoon();
  // The red edge around the station box while its text is no station.
  QFrame* stationMark = nullptr;

  // Settings menu: open the port and switch communication on at start; the
  // language (takes effect at the next start).
  QAction* openAtStartAction = nullptr;
  QAction* chineseAction = nullptr;
  QAction* englishAction = nullptr;
  Language language = Language::kChinese;
  // The tool windows that are open, by the tool's id.
  std::map<std::string, QPointer<QWidget>, std::less<>> openTools;
};

}  // namespace panel::ui
