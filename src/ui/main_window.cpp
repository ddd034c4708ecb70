#include "ui/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <algorithm>

#include "link/leading_integer.h"
#include "values/entry_filter.h"
#include "values/text_forms/text_forms.h"

namespace panel::ui {
namespace {

using view::Control;

constexpr std::chrono::milliseconds kTimer1Interval = link::kPollPeriod;
constexpr std::chrono::milliseconds kTimer2Interval = values::kMenuRefreshPeriod;
constexpr char32_t kBackspace = 8;

// The framing box's items and the parity each stores. 8 data bits and one
// stop bit always: "8_N_2" too sends a single stop bit.
struct Framing {
  const char* text;
  comm::Parity parity;
};
constexpr Framing kFramings[] = {
    {"8_N_2", comm::Parity::kNone},
    {"8_E_1", comm::Parity::kEven},
    {"8_O_1", comm::Parity::kOdd},
};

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
  if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
  }
  return box;
}

MainWindow::MainWindow(comm::CommPort& comm, const QString& portName, link::LinkTiming timing)
    : QWidget(nullptr), Comm1(comm) {
  showNotice = [this](const Notice& notice) { MakeNoticeBox(notice, this)->exec(); };
  BuildControls();
  ComboBox4->setEditText(portName);
  for (std::size_t i = 0; i < view::kControlCount; ++i) {
    controls[i] = findChild<QWidget*>(ToQString(view::kControlNames[i]));
    Q_ASSERT(controls[i] != nullptr);
  }
  controller = std::make_unique<link::ControllerLink>(*this, Comm1, std::move(timing));
  entries = std::make_unique<values::ParameterEntries>(*this, *controller);
  menus = std::make_unique<values::MenuPanels>(*this, controller->Image());

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(kTimer1Interval);
  Timer1->setTimerType(Qt::PreciseTimer);
  // The menu refresh needs no clock of its own: it runs right after what it
  // shows may have changed (a handled chunk, a selection change), and Timer2
  // runs it once, 200 ms on, after the operator types into a display cell or
  // picks from a list, which the refresh then puts back. So it never wakes
  // the window for nothing.
  Timer2 = new QTimer(this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  Timer2->setInterval(kTimer2Interval);
  Timer2->setSingleShot(true);
  ConnectHandlers();
  Timer1->start();
  Timer2->start();  // the first refresh
  FormCreate();
  // Opening the port is the first thing to do; and no text cell holds the
  // focus, so no caret blinks in an idle window.
  BitBtn7->setFocus();
}

MainWindow::~MainWindow() {
  // The link and the entries call back into the widgets; stop the timers
  // and the receive path before the widgets go.
  Timer1->stop();
  Timer2->stop();
  disconnect(&Comm1, nullptr, this, nullptr);
}

void MainWindow::ConnectHandlers() {
  connect(Timer1, &QTimer::timeout, this, &MainWindow::Timer1Timer);
  connect(Timer2, &QTimer::timeout, this, &MainWindow::Timer2Timer);
  connect(&Comm1, &comm::CommPort::ReceiveData, this, &MainWindow::Comm1ReceiveData);

  connect(ComboBox2, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox2Change);
  connect(ComboBox7, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox7Change);
  for (QComboBox* selector : {ComboBox2, ComboBox3, ComboBox7, ComboBox8}) {
    connect(selector, &QComboBox::currentTextChanged, this, &MainWindow::Timer2Timer);
  }
  for (QLineEdit* display : {Memo2, Memo6, Memo9, Memo11}) {
    connect(display, &QLineEdit::textEdited, Timer2, qOverload<>(&QTimer::start));
  }
  for (QComboBox* list : {ComboBox9, ComboBox10, ComboBox11, ComboBox12, ComboBox16}) {
    connect(list, &QComboBox::activated, Timer2, qOverload<>(&QTimer::start));
  }
  connect(ComboBox4, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox4Change);
  connect(ComboBox5, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox5Change);
  connect(ComboBox6, &QComboBox::currentTextChanged, this, &MainWindow::ComboBox6Change);
  connect(BitBtn7, &QPushButton::clicked, this, &MainWindow::BitBtn7Click);

  for (const values::Entry& entry : values::kEntries) {
    auto* button = static_cast<QPushButton*>(Widget(entry.button));
    connect(button, &QPushButton::clicked, this,
            [this, control = entry.button] { entries->EntryButtonClick(control); });
  }
  QPushButton* const commandButtons[] = {Button1, Button2, Button3, Button4, Button5};
  for (std::size_t i = 0; i < std::size(commandButtons); ++i) {
    connect(commandButtons[i], &QPushButton::clicked, this,
            [this, i] { entries->ProgramCommandClick(i); });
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
  controller->Timer1Timer();
}

void MainWindow::Timer2Timer() {
  menus->Timer2Timer();
}

void MainWindow::Comm1ReceiveData(const QByteArray& chunk) {
  // Chunks are at most 4096 bytes; the bound only keeps the count in range.
  const auto length = static_cast<std::uint16_t>(std::min<qsizetype>(chunk.size(), 0xFFFF));
  controller->Comm1ReceiveData(reinterpret_cast<const std::uint8_t*>(chunk.constData()), length);
  Timer2Timer();
}

void MainWindow::ComboBox2Change() {
  menus->SelectionChange(values::kMenus[0]);
}

void MainWindow::ComboBox7Change() {
  menus->SelectionChange(values::kMenus[2]);
}

void MainWindow::ComboBox4Change() {
  Comm1.SetCommName(ComboBox4->currentText());
}

void MainWindow::ComboBox5Change() {
  Comm1.SetBaudRate(link::ParseLeadingInteger(ComboBox5->currentText().toStdString()));
}

void MainWindow::ComboBox6Change() {
  const QString text = ComboBox6->currentText();
  for (const Framing& framing : kFramings) {
    if (text == QLatin1String(framing.text)) {
      Comm1.SetParity(framing.parity);
      return;
    }
  }
}

void MainWindow::BitBtn7Click() {
  const auto showPortLamp = [this](bool open) {
    Image9->setVisible(!open);
    Image20->setVisible(open);
  };
  if (BitBtn7->text() != QString::fromUtf8(kOpenPortCaption)) {
    BitBtn7->setText(QString::fromUtf8(kOpenPortCaption));
    Comm1.ClosePort();
    showPortLamp(false);
    return;
  }
  BitBtn7->setText(QString::fromUtf8(kClosePortCaption));
  showPortLamp(true);
  const comm::OpenResult result = Comm1.OpenPort();
  if (result.Ok()) {
    return;
  }
  showNotice(
      {QMessageBox::Critical, QString::fromUtf8(kOpenPortError), comm::OpenFailureText(result)});
  // The port is closed: say so.
  BitBtn7->setText(QString::fromUtf8(kOpenPortCaption));
  showPortLamp(false);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) {
    return QWidget::eventFilter(watched, event);
  }
  const auto* keyEvent = static_cast<QKeyEvent*>(event);
  const QString typed = keyEvent->text();
  // Keys that type no character (arrows, Delete, Home) are not filtered.
  if (typed.isEmpty() && keyEvent->key() != Qt::Key_Backspace) {
    return QWidget::eventFilter(watched, event);
  }
  const char32_t key =
      keyEvent->key() == Qt::Key_Backspace ? kBackspace : typed.toUcs4().value(0, 0);
  const auto cell = std::find_if(std::begin(kFilteredCells), std::end(kFilteredCells),
                                 [&](Control c) { return Widget(c) == watched; });
  if (cell != std::end(kFilteredCells) && !values::AcceptEntryKey(*this, *cell, key)) {
    return true;  // swallowed
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LocaleChange) {
    values::SetDecimalSeparator(values::DecimalSeparatorFromLocale());
    Timer2Timer();
  }
  QWidget::changeEvent(event);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
  // The title strip spans the client area; every other control stays put.
  Label1->resize(width(), Label1->height());
  QWidget::resizeEvent(event);
}

}  // namespace panel::ui
