/*
 * Starts a simulator, aims a window at it and lets a test wait for decoded answers. The
 * constructor returns early when the simulator or its address is missing, leaving started false
 * and the window unshown. The waits process events, during which the LineActivity handler raises
 * answers, and compare that shared count with its value at their start.
 */
#include "panel_on_sim.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTest>

namespace panel::testing {

namespace {

// kPty adds no option, so the list passes through unchanged.
QStringList WithSocket(QStringList options, Transport transport) {
  if (transport == Transport::kModbusTcp) {
    options << QStringLiteral("--tcp") << QStringLiteral("0");
  } else if (transport == Transport::kRtuOverTcp) {
    options << QStringLiteral("--rtu-tcp") << QStringLiteral("0");
  }
  return options;
}

}  // namespace

PanelOnSim::PanelOnSim(const QStringList& simOptions, Transport transport)
    : sim(std::make_unique<SimProcess>(WithSocket(simOptions, transport))),
      window(std::make_unique<ui::MainWindow>()) {
  if (!sim->Started()) {
    return;
  }
  portText = transport == Transport::kModbusTcp    ? sim->ModbusTcpAddress()
             : transport == Transport::kRtuOverTcp ? sim->RtuTcpAddress()
                                                   : sim->DevicePath();
  if (portText.isEmpty()) {
    return;
  }
  comm::PortSettings settings;
  settings.portName = portText;
  window->ShowPortSettings(settings);
  window->showNotice = [this](const ui::Notice& notice) { notices.push_back(notice); };
  connect(&window->Session(), &session::PanelSession::LineActivity, this,
          [this](const session::LineRecord& record) {
            // Raised before onChunk runs, so the callback sees a count that includes this record.
            answers += record.event.kind == link::LinkEventKind::kAnswer ? 1 : 0;
            if (onChunk && session::IsReceivedChunk(record)) {
              onChunk(record.bytes);
            }
          });
  window->show();
  started = QTest::qWaitForWindowExposed(window.get());
}

PanelOnSim::~PanelOnSim() {
  // The window goes before the simulator, as a technician closes the panel.
  window.reset();
  sim.reset();
}

bool PanelOnSim::OpenAndPoll(int timeoutMs) {
  // Taken before opening, so early answers count too: from 5, the wait needs 8.
  const int before = answers;
  window->OpenPortAndPoll();
  // Three answers: every block once.
  return QTest::qWaitFor(
      [&] { return window->CheckBox2->isChecked() && answers >= before + 3; }, timeoutMs);
}

bool PanelOnSim::AnswersGoOn(int count, int timeoutMs) {
  const int before = answers;
  // Counts only new answers; a count of 0 succeeds at once.
  return QTest::qWaitFor([&] { return answers >= before + count; }, timeoutMs);
}

}  // namespace panel::testing
