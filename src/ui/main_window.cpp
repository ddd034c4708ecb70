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
#include "comm/device_watch.h"
#include "comm/port_text.h"
#include "text_forms/text_forms.h"
#include "values/parameter_tables.h"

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

MainWindow::MainWindow(session::SessionSetup setup)
    : QMainWindow(nullptr), session(std::make_unique<session::PanelSession>(std::move(setup))) {
  showNotice = [this](const Notice& notice) { MakeNoticeBox(notice, this)->exec(); };
  BuildControls();
  ComboBox4->setEditText(session->PortSettings().portName);
  for (std::size_t i = 0; i < view::kControlCount; ++i) {
    controls[i] = findChild<QWidget*>(ToQString(view::kControlNames[i]));
    Q_ASSERT(controls[i] != nullptr);
  }
  session->Panel().SetScreen(this);
  Timer2 = session->RefreshTimer;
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
  // The port closes first, so no tool that goes gives it back to a panel
  // that is closing (the finder reopens what it paused).
  session->ClosePort();
  // Tool windows go first: they listen to the session.
  for (auto& [id, tool] : openTools) {
    delete tool.data();
  }
  // The session shows on the widgets; it stops before they go.
  session->Panel().SetScreen(nullptr);
  session.reset();
}

void MainWindow::ConnectHandlers() {
  // What the operator types or picks goes to the session as it happens.
  for (std::size_t i = 0; i < values::kMenus.size(); ++i) {
    auto* selector = static_cast<QComboBox*>(Widget(values::kMenus[i].selector));
    connect(selector, &QComboBox::currentTextChanged, this,
            [this, i](const QString& text) { session->SelectionChange(i, text.toStdString()); });
  }
  // The entries' cells tell the session what they hold, however it got
  // there (typed, pasted, put there by the session itself).
  for (const values::Entry& entry : values::kEntries) {
    for (const Control cell : {entry.display, entry.edit}) {
      connect(static_cast<QLineEdit*>(Widget(cell)), &QLineEdit::textChanged, this,
              [this, cell](const QString& text) { session->Typed(cell, text.toStdString()); });
    }
    auto* button = static_cast<QPushButton*>(Widget(entry.button));
    connect(button, &QPushButton::clicked, this,
            [this, control = entry.button] { session->EntryButtonClick(control); });
  }
  // What the operator types into a display cell is put back by the refresh.
  for (const values::Menu& menu : values::kMenus) {
    connect(static_cast<QLineEdit*>(Widget(menu.display)), &QLineEdit::textEdited,
            session.get(), &session::PanelSession::RefreshMenusSoon);
  }
  for (QComboBox* list : {ComboBox9, ComboBox10, ComboBox11, ComboBox12, ComboBox16}) {
    connect(list, &QComboBox::activated, session.get(), &session::PanelSession::RefreshMenusSoon);
  }
  connect(ComboBox1, &QComboBox::currentTextChanged, this,
          [this](const QString& text) { session->SetStation(text.toStdString()); });
  connect(CheckBox2, &QCheckBox::toggled, session.get(),
          &session::PanelSession::SetCommunicationOn);
  connect(ComboBox4, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox4Change);
  connect(ComboBox5, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox5Change);
  connect(ComboBox6, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox6Change);
  connect(BitBtn7, &QPushButton::clicked, this, &MainWindow::BitBtn7Click);
  connect(session.get(), &session::PanelSession::PortOpened, this, &MainWindow::OnPortOpened);
  connect(session.get(), &session::PanelSession::PortLost, this, &MainWindow::OnPortLost);
  connect(session.get(), &session::PanelSession::PortBack, this, &MainWindow::OnPortBack);
  // A tool took the line for a while (the finder), and gave it back.
  connect(session.get(), &session::PanelSession::PortClosed, this, [this] {
    ShowPortButton();
    ShowPortLamp(false);
  });
  connect(session.get(), &session::PanelSession::PortResumed, this,
          [this](const comm::OpenResult& result) {
            ShowPortButton();
            ShowPortLamp(result.Ok());
          });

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
  const QString startText = ToQString(values::kCellStartText);
  for (QLineEdit* cell : {Memo2, Memo1, Memo4, Memo5, Memo8, Memo10}) {
    cell->setText(startText);
    cell->hide();
  }
  for (QLineEdit* cell : {Memo3, Memo7}) {
    cell->setText(startText);
    cell->setReadOnly(true);
  }
  ComboBox16->hide();
  ComboBox11->hide();
  ComboBox12->hide();
  Memo9->setText(startText);
  Memo9->hide();
  BitBtn3->hide();
  ComboBox4Change();
}

QWidget* MainWindow::Widget(Control control) const {
  return controls[static_cast<std::size_t>(control)];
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

void MainWindow::ShowError(std::string_view message) {
  showNotice({QMessageBox::Critical, ToQString(message), {}});
}

void MainWindow::Timer1Timer() {
  session->PollTick();
}

void MainWindow::Timer2Timer() {
  session->RefreshMenus();
}

void MainWindow::ComboBox4Change() {
  comm::PortSettings settings = session->PortSettings();
  settings.portName = ComboBox4->currentText();
  session->SetPortSettings(settings);
  // Behind a socket the far end owns the speed and framing.
  const comm::ParsedPortText port = comm::ParsePortText(settings.portName);
  const bool network = port.meant != comm::LineKind::kSerial;
  ComboBox5->setEnabled(!network);
  ComboBox6->setEnabled(!network);
  // The hint: what is wrong with the text, or the whole of it (a network
  // address is longer than the box), then the forms a port text may have.
  const QString problem = comm::PortTextProblem(port);
  const QString head = problem.isEmpty() ? settings.portName : problem;
  ComboBox4->setToolTip(head.isEmpty() ? comm::PortTextForms()
                                       : head + QStringLiteral("\n\n") + comm::PortTextForms());
}

void MainWindow::ComboBox5Change() {
  comm::PortSettings settings = session->PortSettings();
  settings.line.baudRate = comm::BaudRateFromText(ComboBox5->currentText());
  session->SetPortSettings(settings);
}

void MainWindow::ComboBox6Change() {
  // Any text but the three framings changes nothing.
  if (const auto parity = comm::ParityForFraming(ComboBox6->currentText())) {
    comm::PortSettings settings = session->PortSettings();
    settings.line.parity = *parity;
    session->SetPortSettings(settings);
  }
}

void MainWindow::ShowPortLamp(bool open) {
  Image9->setVisible(!open);
  Image20->setVisible(open);
}

// The button offers to open while the operator has not asked for the port,
// and to close from the moment the operator has.
void MainWindow::ShowPortButton() {
  BitBtn7->setText(session->Port() == session::PortState::kClosed ? OpenPortCaption()
                                                                  : ClosePortCaption());
}

void MainWindow::BitBtn7Click() {
  if (session->Port() != session::PortState::kClosed) {
    session->ClosePort();
    ShowPortButton();
    ShowPortLamp(false);
    return;
  }
  session->OpenPort();
  ShowPortButton();
}

void MainWindow::OnPortOpened(const comm::OpenResult& result) {
  ShowPortButton();
  ShowPortLamp(result.Ok());
  if (!result.Ok()) {
    // The port is closed, and the panel says so before the box tells why.
    showNotice({QMessageBox::Critical, tr(kOpenPortError), comm::OpenFailureText(result)});
  }
}

void MainWindow::OnPortLost(const QString& where) {
  ShowPortLamp(false);
  // The button still offers to close: the operator wants the port open, and
  // the panel opens it again as soon as the device is back.
  if (comm::ParsePortText(where).meant != comm::LineKind::kSerial) {
    ShowStatus(tr("连接已断开：%1，每 %2 秒重新连接一次……")
                   .arg(where)
                   .arg(std::chrono::duration_cast<std::chrono::seconds>(comm::kDeviceLookInterval)
                            .count()));
    return;
  }
  ShowStatus(tr("串口已断开：%1 不见了，正在等待它重新出现……").arg(where));
}

void MainWindow::OnPortBack(const QString& where) {
  ShowPortLamp(true);
  if (comm::ParsePortText(where).meant != comm::LineKind::kSerial) {
    ShowStatus(tr("已重新连接：%1").arg(where));
    return;
  }
  ShowStatus(tr("串口已重新连接：%1").arg(where));
}

void MainWindow::ShowPortSettings(const comm::PortSettings& settings) {
  ComboBox4->setEditText(settings.portName);
  ComboBox5->setEditText(QString::number(settings.line.baudRate));
  ComboBox6->setEditText(comm::FramingText(settings.line.parity));
  // The boxes have told their parts as they changed; the whole value is
  // the session's in any case (an unchanged text tells nothing).
  session->SetPortSettings(settings);
}

void MainWindow::ShowStation(const QString& station) {
  ComboBox1->setEditText(station);
}

void MainWindow::OpenPortAndPoll() {
  const auto tickOnceOpen = [this] {
    if (session->PortIsOpen()) {
      CheckBox2->setChecked(true);
    }
  };
  if (session->PortIsOpen()) {
    tickOnceOpen();
    return;
  }
  connect(session.get(), &session::PanelSession::PortOpened, this, tickOnceOpen,
          Qt::SingleShotConnection);
  if (session->Port() == session::PortState::kClosed) {
    BitBtn7Click();
  }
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
  if (cell != std::end(kFilteredCells) && !session->AcceptsKey(*cell, key)) {
    return true;  // swallowed
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) {
    text_forms::SetDecimalSeparator(text_forms::DecimalSeparatorFromLocale());
    session->RefreshMenus();
  }
  QMainWindow::changeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  // The title strip spans the window; every other control stays put.
  Label1->resize(width(), Label1->height());
  QMainWindow::resizeEvent(event);
}

}  // namespace panel::ui
