#include "ui/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <algorithm>

#include "box_text/box_text.h"
#include "values/entry_filter.h"
#include "values/text_forms/text_forms.h"

namespace panel::ui {
namespace {

using view::Control;

constexpr char32_t kBackspace = 8;

// The cells whose keys pass the entry filter. PV and SP are read-only.
constexpr Control kFilteredCells[] = {
    Control::Memo1,  Control::Memo2,  Control::Memo4,  Control::Memo5,
    Control::Memo6,  Control::Memo8,  Control::Memo9,  Control::Memo10,
    Control::Memo11, Control::Memo12, Control::Memo13,
};

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::unique_ptr<QMessageBox> MakeNoticeBox(const Notice& notice, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(notice.icon, QApplication::applicationName(),
                                           notice.text, QMessageBox::Ok, parent);
  // The texts may quote what the operator typed or pasted: never markup.
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(notice.informativeText);
  // A name of any length fits the screen (the whole of it under the details).
  box_text::FitMessageBox(*box);
  return box;
}

MainWindow::MainWindow(comm::CommPort& comm, const QString& portName, link::LinkTiming timing)
    : QMainWindow(nullptr), Comm1(comm) {
  showNotice = [this](const Notice& notice) { MakeNoticeBox(notice, this)->exec(); };
  BuildControls();
  ComboBox4->setEditText(portName);
  for (std::size_t i = 0; i < view::kControlCount; ++i) {
    controls[i] = findChild<QWidget*>(ToQString(view::kControlNames[i]));
    Q_ASSERT(controls[i] != nullptr);
  }
  session = std::make_unique<session::PanelSession>(*this, Comm1, std::move(timing));
  deviceWatch = new comm::DeviceWatch(this);
  Timer1 = session->Timer1;
  Timer2 = session->Timer2;
  ConnectHandlers();
  BuildMenuBar();
  BuildStatusBar();
  // The panel keeps its size; the menu bar and the status bar add theirs.
  resize(kClientSize.width(),
         kClientSize.height() + menuBar()->sizeHint().height() + statusBar()->sizeHint().height());
  // Size limits are settled before the window exists, so showing it sets
  // none afterwards.
  layout()->activate();
  session->Start();
  FormCreate();
  // Opening the port is the first thing to do; and no text cell holds the
  // focus, so no caret blinks in an idle window.
  BitBtn7->setFocus();
}

MainWindow::~MainWindow() {
  // The session calls back into the widgets; it goes before they do.
  session.reset();
}

void MainWindow::ConnectHandlers() {
  connect(ComboBox2, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox2Change);
  connect(ComboBox7, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox7Change);
  for (QComboBox* selector : {ComboBox2, ComboBox3, ComboBox7, ComboBox8}) {
    connect(selector, &QComboBox::currentTextChanged, this, &MainWindow::Timer2Timer);
  }
  for (QLineEdit* display : {Memo2, Memo6, Memo9, Memo11}) {
    connect(display, &QLineEdit::textEdited, session.get(),
            &session::PanelSession::RefreshMenusSoon);
  }
  for (QComboBox* list : {ComboBox9, ComboBox10, ComboBox11, ComboBox12, ComboBox16}) {
    connect(list, &QComboBox::activated, session.get(), &session::PanelSession::RefreshMenusSoon);
  }
  connect(ComboBox4, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox4Change);
  connect(ComboBox5, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox5Change);
  connect(ComboBox6, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox6Change);
  connect(BitBtn7, &QPushButton::clicked, this, &MainWindow::BitBtn7Click);
  connect(&Comm1, &comm::CommPort::DeviceLost, this, &MainWindow::OnDeviceLost);
  connect(deviceWatch, &comm::DeviceWatch::DeviceBack, this, &MainWindow::OnDeviceBack);

  for (const values::Entry& entry : values::kEntries) {
    auto* button = static_cast<QPushButton*>(Widget(entry.button));
    connect(button, &QPushButton::clicked, this,
            [this, control = entry.button] { session->EntryButtonClick(control); });
  }
  QPushButton* const commandButtons[] = {Button1, Button2, Button3, Button4, Button5};
  for (std::size_t i = 0; i < std::size(commandButtons); ++i) {
    connect(commandButtons[i], &QPushButton::clicked, this,
            [this, i] { session->ProgramCommandClick(i); });
  }
  for (const Control cell : kFilteredCells) {
    Widget(cell)->installEventFilter(this);
  }
}

void MainWindow::FormCreate() {
  SetVisible(Control::Image14, false);
  SetVisible(Control::Image7, true);
  SetVisible(Control::Image15, false);
  findChild<QWidget*>(QStringLiteral("Image16"))->hide();
  Image20->hide();
  Image9->show();
  BitBtn1->hide();
  for (QLineEdit* cell : {Memo2, Memo1, Memo4, Memo5, Memo8, Memo10}) {
    cell->setText(QStringLiteral("0"));
    cell->hide();
  }
  for (QLineEdit* cell : {Memo3, Memo7}) {
    cell->setText(QStringLiteral("0"));
    cell->setReadOnly(true);
  }
  ComboBox16->hide();
  ComboBox11->hide();
  ComboBox12->hide();
  Memo9->setText(QStringLiteral("0"));
  Memo9->hide();
  BitBtn3->hide();
  Comm1.SetCommName(ComboBox4->currentText());
}

QWidget* MainWindow::Widget(Control control) const {
  return controls[static_cast<std::size_t>(control)];
}

std::string MainWindow::Text(Control control) const {
  QWidget* widget = Widget(control);
  QString text;
  if (auto* cell = qobject_cast<QLineEdit*>(widget)) {
    text = cell->text();
  } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
    text = box->currentText();
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    text = button->text();
  }
  return text.toStdString();
}

void MainWindow::SetText(Control control, std::string_view text) {
  QWidget* widget = Widget(control);
  const QString value = ToQString(text);
  // Unchanged texts are left alone, so nothing repaints for nothing.
  if (auto* cell = qobject_cast<QLineEdit*>(widget)) {
    if (cell->text() != value) {
      cell->setText(value);
    }
  } else if (auto* box = qobject_cast<QComboBox*>(widget)) {
    if (box->currentText() == value) {
      return;
    }
    if (box->isEditable()) {
      box->setEditText(value);
    } else if (const int index = box->findText(value); index >= 0) {
      box->setCurrentIndex(index);
    }
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    if (button->text() != value) {
      button->setText(value);
    }
  }
}

void MainWindow::SetVisible(Control control, bool visible) {
  QWidget* widget = Widget(control);
  if (widget->isVisibleTo(widget->parentWidget()) != visible) {
    widget->setVisible(visible);
  }
}

bool MainWindow::IsChecked(Control control) const {
  const auto* box = qobject_cast<const QAbstractButton*>(Widget(control));
  return box != nullptr && box->isChecked();
}

void MainWindow::ShowError(std::string_view message) {
  showNotice({QMessageBox::Critical, ToQString(message), {}});
}

void MainWindow::Timer1Timer() {
  session->Timer1Timer();
}

void MainWindow::Timer2Timer() {
  session->Timer2Timer();
}

void MainWindow::ComboBox2Change() {
  session->SelectionChange(0);
}

void MainWindow::ComboBox7Change() {
  session->SelectionChange(2);
}

void MainWindow::ComboBox4Change() {
  Comm1.SetCommName(ComboBox4->currentText());
}

void MainWindow::ComboBox5Change() {
  Comm1.SetBaudRate(comm::BaudRateFromText(ComboBox5->currentText()));
}

void MainWindow::ComboBox6Change() {
  // Any text but the three framings changes nothing.
  if (const auto parity = comm::ParityForFraming(ComboBox6->currentText())) {
    Comm1.SetParity(*parity);
  }
}

void MainWindow::ShowPortLamp(bool open) {
  Image9->setVisible(!open);
  Image20->setVisible(open);
}

void MainWindow::BitBtn7Click() {
  const auto showPortLamp = [this](bool open) { ShowPortLamp(open); };
  if (BitBtn7->text() != OpenPortCaption()) {
    BitBtn7->setText(OpenPortCaption());
    // Closing by hand also ends any wait for a vanished device.
    deviceWatch->Stop();
    Comm1.ClosePort();
    session->PortClosed();
    showPortLamp(false);
    return;
  }
  BitBtn7->setText(ClosePortCaption());
  showPortLamp(true);
  const comm::OpenResult result = Comm1.OpenPort();
  if (result.Ok()) {
    return;
  }
  showNotice({QMessageBox::Critical, tr(kOpenPortError), comm::OpenFailureText(result)});
  // The port is closed: say so.
  BitBtn7->setText(OpenPortCaption());
  showPortLamp(false);
}

void MainWindow::OnDeviceLost() {
  const QString path = Comm1.DevicePath();
  Comm1.ClosePort();
  session->PortClosed();
  ShowPortLamp(false);
  // The button still offers to close: the operator wants the port open, and
  // the panel opens it again as soon as the device is back.
  ShowStatus(tr("串口已断开：%1 不见了，正在等待它重新出现……").arg(path));
  deviceWatch->Start(path);
}

void MainWindow::OnDeviceBack(const QString& path) {
  if (BitBtn7->text() == OpenPortCaption()) {
    deviceWatch->Stop();
    return;
  }
  if (!Comm1.OpenPort().Ok()) {
    return;  // not ready yet: the watch looks again
  }
  deviceWatch->Stop();
  ShowPortLamp(true);
  ShowStatus(tr("串口已重新连接：%1").arg(path));
}

void MainWindow::ShowPortSettings(const comm::PortSettings& settings) {
  ComboBox4->setEditText(settings.portName);
  ComboBox5->setEditText(QString::number(settings.line.baudRate));
  ComboBox6->setEditText(comm::FramingText(settings.line.parity));
}

void MainWindow::ShowStation(const QString& station) {
  ComboBox1->setEditText(station);
}

bool MainWindow::OpenPortAndPoll() {
  if (!Comm1.IsOpen()) {
    BitBtn7Click();
  }
  if (!Comm1.IsOpen()) {
    return false;
  }
  CheckBox2->setChecked(true);
  return true;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) {
    return QMainWindow::eventFilter(watched, event);
  }
  const auto* keyEvent = static_cast<QKeyEvent*>(event);
  const QString typed = keyEvent->text();
  // Keys that type no character (arrows, Delete, Home) are not filtered.
  if (typed.isEmpty() && keyEvent->key() != Qt::Key_Backspace) {
    return QMainWindow::eventFilter(watched, event);
  }
  const char32_t key =
      keyEvent->key() == Qt::Key_Backspace ? kBackspace : typed.toUcs4().value(0, 0);
  const auto cell = std::find_if(std::begin(kFilteredCells), std::end(kFilteredCells),
                                 [&](Control c) { return Widget(c) == watched; });
  if (cell != std::end(kFilteredCells) && !values::AcceptEntryKey(*this, *cell, key)) {
    return true;  // swallowed
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) {
    values::SetDecimalSeparator(values::DecimalSeparatorFromLocale());
    Timer2Timer();
  }
  QMainWindow::changeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  // The title strip spans the window; every other control stays put.
  Label1->resize(width(), Label1->height());
  QMainWindow::resizeEvent(event);
}

}  // namespace panel::ui
