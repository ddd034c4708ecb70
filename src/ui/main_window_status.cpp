// The status line under the panel, which says how each write ended, and the
// station box's warning when its text names no station the panel may ask.

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <chrono>

#include "comm/port_name.h"
#include "session/line_texts.h"
#include "ui/main_window.h"
#include "ui/window_place.h"

namespace panel::ui {

namespace {

const QColor kWarningRed(0xC0, 0x00, 0x00);
// The mark stands this far out around the station box.
constexpr int kStationMarkWidth = 2;
// Settings are saved this long after the last change.
constexpr std::chrono::milliseconds kSettingsSaveDelay{500};

}  // namespace

void MainWindow::BuildStatusBar() {
  statusBar()->setObjectName(QStringLiteral("StatusBar"));
  statusBar()->setSizeGripEnabled(false);
  statusLine = new QLabel(statusBar());
  statusLine->setObjectName(QStringLiteral("StatusLine"));
  statusLine->setTextFormat(Qt::PlainText);
  statusBar()->addWidget(statusLine, 1);

  // A red frame just around the station box, shown while its text is no
  // station: it lies under the box, so only its edge is seen.
  stationMark = new QFrame(ComboBox1->parentWidget());
  stationMark->setObjectName(QStringLiteral("StationMark"));
  stationMark->setGeometry(ComboBox1->geometry().adjusted(-kStationMarkWidth, -kStationMarkWidth,
                                                          kStationMarkWidth, kStationMarkWidth));
  stationMark->setAutoFillBackground(true);
  QPalette palette = stationMark->palette();
  palette.setColor(QPalette::Window, kWarningRed);
  stationMark->setPalette(palette);
  stationMark->stackUnder(ComboBox1);
  stationMark->hide();
  connect(ComboBox1, &QComboBox::currentTextChanged, this, &MainWindow::CheckStationText);
  connect(&Session(), &session::PanelSession::LineActivity, this, &MainWindow::ShowWriteOutcome);
}

void MainWindow::CheckStationText() {
  const bool valid = session->Station().has_value();
  stationMark->setVisible(!valid);
  ComboBox1->setToolTip(valid ? QString()
                              : tr("站号无效：应为 1 到 247。站号无效时不发送任何请求，"
                                   "以免广播给总线上的所有控制器。"));
}

void MainWindow::ShowWriteOutcome(const session::LineRecord& record) {
  const QString outcome = session::LineTexts::WriteOutcome(record.event, Link().Image().Dp());
  if (outcome.isEmpty()) {
    return;
  }
  ShowStatus(outcome);
}

void MainWindow::MoveIfOnScreen(const QPoint& position) {
  // Before the window is shown its frame is not known yet: the caption
  // strip is the style's title bar over the window's width.
  const int caption = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
  QList<QRect> screens;
  for (const QScreen* screen : QGuiApplication::screens()) {
    screens << screen->availableGeometry();
  }
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) {
    return;
  }
  move(WindowPlace(position, QSize(width(), height() + caption), caption, screens,
                   primary->availableGeometry()));
}

void MainWindow::RememberIn(const SettingsStore* store) {
  settingsStore = store;
  if (saveTimer == nullptr) {
    saveTimer = new QTimer(this);
    saveTimer->setSingleShot(true);
    saveTimer->setInterval(kSettingsSaveDelay);
    connect(saveTimer, &QTimer::timeout, this, [this] {
      if (settingsStore != nullptr && !settingsStore->Save(Remembered())) {
        ShowStatus(tr("无法保存设置到 %1").arg(settingsStore->Path()));
      }
    });
    for (QComboBox* box : {ComboBox1, static_cast<QComboBox*>(ComboBox4), ComboBox5, ComboBox6}) {
      connect(box, &QComboBox::currentTextChanged, this, &MainWindow::SaveSettingsSoon);
    }
  }
}

void MainWindow::SaveSettingsSoon() {
  if (settingsStore != nullptr) {
    saveTimer->start();
  }
}

RememberedSettings MainWindow::Remembered() const {
  RememberedSettings remembered;
  // An adapter is remembered by its stable name, so it is found again when
  // it comes back under another ttyUSB number.
  remembered.port = session->PortSettings();
  remembered.port.portName = comm::StablePortName(remembered.port.portName);
  // A station text that names no station is not kept for next time.
  remembered.station = session->LastValidStation();
  remembered.windowPosition = pos();
  remembered.openAtStart = openAtStartAction->isChecked();
  remembered.language = englishAction->isChecked() ? Language::kEnglish : Language::kChinese;
  return remembered;
}

void MainWindow::SetOpenAtStart(bool open) {
  openAtStartAction->setChecked(open);
}

void MainWindow::moveEvent(QMoveEvent* event) {
  SaveSettingsSoon();
  QMainWindow::moveEvent(event);
}

void MainWindow::ShowStatus(const QString& text) {
  const QString time = QDateTime::currentDateTime().toString(u"HH:mm:ss");
  statusLine->setText(QStringLiteral("%1  %2").arg(time, text));
}

}  // namespace panel::ui
