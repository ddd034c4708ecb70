// The operator panel's one window. It lays out the controls, implements the
// window operations the link and the entries drive, and routes the timers,
// clicks, key presses and received chunks to them.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "comm/comm_port.h"
#include "link/controller_link.h"
#include "ui/bevel_panel.h"
#include "ui/port_combo_box.h"
#include "values/menu_panels.h"
#include "values/parameter_entries.h"
#include "view/panel_view.h"

namespace panel::ui {

inline constexpr char kWindowCaption[] = "RQ_Modbus RTU";
inline constexpr char kOpenPortCaption[] = "打开串口";
inline constexpr char kClosePortCaption[] = "关闭串口";
inline constexpr char kOpenPortError[] = "打开串口错误";
inline constexpr char kDefaultPortName[] = "COM4";

// Where the window is first placed and how large its client area is. The
// original's outer size of 809 x 579 is this client area plus a classic
// 4-pixel frame and a 26-pixel caption bar.
inline constexpr QPoint kWindowPosition{208, 171};
inline constexpr QSize kClientSize{801, 545};

// A modal message box with one OK button: a refused value, a port that did
// not open.
struct Notice {
  QMessageBox::Icon icon = QMessageBox::Critical;
  QString text;
  QString informativeText;
};
// The box for a notice, titled with the program's name, not yet shown.
std::unique_ptr<QMessageBox> MakeNoticeBox(const Notice& notice, QWidget* parent);

class MainWindow : public QWidget, public view::PanelView {
 public:
  // `comm` is the serial component; it must outlive the window.
  MainWindow(comm::CommPort& comm, const QString& portName = kDefaultPortName,
             link::LinkTiming timing = link::LinkTiming::Real());
  ~MainWindow() override;

  // Window operations for the link and the entries.
  std::string Text(view::Control control) const override;
  void SetText(view::Control control, std::string_view text) override;
  void SetVisible(view::Control control, bool visible) override;
  bool IsChecked(view::Control control) const override;
  void ShowError(std::string_view message) override;

  const link::ControllerLink& Link() const { return *controller; }

  // Shows a notice and returns once the operator has answered it. Tests
  // replace it to read the notice without a modal loop.
  std::function<void(const Notice&)> showNotice;

  // Handlers, named after their control and event.
  void FormCreate();
  void Timer1Timer();
  void Timer2Timer();
  void Comm1ReceiveData(const QByteArray& chunk);
  void ComboBox2Change();
  void ComboBox7Change();
  void ComboBox4Change();
  void ComboBox5Change();
  void ComboBox6Change();
  void BitBtn7Click();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildControls();
  void ConnectHandlers();
  QWidget* Widget(view::Control control) const;

  comm::CommPort& Comm1;
  std::unique_ptr<link::ControllerLink> controller;
  std::unique_ptr<values::ParameterEntries> entries;
  std::unique_ptr<values::MenuPanels> menus;
  std::array<QWidget*, view::kControlCount> controls{};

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

  QTimer* Timer1 = nullptr;
  QTimer* Timer2 = nullptr;
};

}  // namespace panel::ui
