// rq-modbus-gateway CONFIG: polls the controllers of the configured lines
// and publishes them to an MQTT broker, until SIGTERM, SIGINT, SIGHUP or
// SIGUSR1, each of which stops it the same way: "offline" published for the
// gateway and every controller, then exit 0. SIGHUP is a stop, not a reload:
// a new configuration takes a restart.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTranslator>
#include <cstdio>
#include <variant>

#include "comm/line_factory.h"
#include "gateway/credentials.h"
#include "gateway/gateway.h"
#include "gateway/gateway_config.h"
#include "text_forms/text_forms.h"

namespace {

using namespace panel;

// Exit codes, as the man page lists them.
constexpr int kExitUsage = 2;
// The configuration or the credentials file could not be used; --check returns it too.
constexpr int kExitConfig = 3;
// The service failed to start, or reported Fatal while running.
constexpr int kExitBroker = 4;

// The panel's English, for the line and exception texts the core words.
constexpr char kEnglishTranslation[] = ":/i18n/rq_modbus_en.qm";

constexpr char kUsage[] =
    "Usage: rq-modbus-gateway [OPTION]... CONFIG\n"
    "Polls the temperature controllers of the lines in CONFIG over Modbus RTU\n"
    "and publishes them to an MQTT broker, until SIGTERM, SIGINT, SIGHUP or\n"
    "SIGUSR1 (each a stop; a new configuration takes a restart).\n"
    "\n"
    "Options:\n"
    "  --check        read CONFIG and the credentials file, report, and exit\n"
    "  --trace FILE   also write each published value to FILE, with the time\n"
    "                 it was handed to the broker connection\n"
    "  --help         print this text and exit\n"
    "  --version      print the version and exit\n";

// Carries a stop signal into the event loop: the handler writes to [1], and the notifier in main
// watches [0].
int signalPipe[2] = {-1, -1};

// A signal handler may call only async-signal-safe functions such as write, so it leaves a byte
// and the stopping is done later from the event loop. The result is ignored: if the pipe is full,
// the bytes already in it wake the notifier just as well.
void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// The pipe is opened before the first handler is installed, so no handler can write to descriptor
// -1. O_NONBLOCK keeps the handler from hanging on a full pipe. False means that the pipe or one
// of the handlers could not be set up.
bool CatchStopSignals() {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Lets system calls that can be restarted carry on after the signal instead of failing with
  // EINTR.
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) {
    if (::sigaction(signal, &action, nullptr) != 0) {
      return false;
    }
  }
  return true;
}

void Print(FILE* stream, const QString& text) {
  std::fprintf(stream, "%s\n", text.toUtf8().constData());
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("rq-modbus-gateway"));
  QCoreApplication::setApplicationVersion(QStringLiteral(PANEL_VERSION));
  QTranslator english;
  // A failed load is no error: the texts then stay as they are in the source.
  if (english.load(QString::fromLatin1(kEnglishTranslation))) {
    QCoreApplication::installTranslator(&english);
  }
  // Values go to the broker with "." as the decimal point, whatever the locale.
  text_forms::SetDecimalSeparator('.');

  QStringList args = QCoreApplication::arguments().mid(1);
  bool check = false;
  QString tracePath;
  QString configPath;
  // Arguments are taken in order, so --help or --version ends the program before anything after it
  // is looked at. --trace takes the next argument whatever it is; as the last argument it has none
  // and ends up among the unexpected ones. So does a second CONFIG: "a.conf b.conf" reports
  // "b.conf" and exits with 2.
  while (!args.isEmpty()) {
    const QString arg = args.takeFirst();
    if (arg == u"--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == u"--version") {
      Print(stdout, QStringLiteral("rq-modbus-gateway %1").arg(QStringLiteral(PANEL_VERSION)));
      return 0;
    }
    if (arg == u"--check") {
      check = true;
    } else if (arg == u"--trace" && !args.isEmpty()) {
      tracePath = args.takeFirst();
    } else if (arg.startsWith(u"-") || !configPath.isEmpty()) {
      Print(stderr, QStringLiteral("rq-modbus-gateway: unexpected \"%1\"").arg(arg));
      std::fputs(kUsage, stderr);
      return kExitUsage;
    } else {
      configPath = arg;
    }
  }
  if (configPath.isEmpty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }

  gateway::ConfigResult read = gateway::ReadGatewayConfig(configPath);
  if (const auto* error = std::get_if<gateway::ConfigError>(&read)) {
    Print(stderr, error->Text());
    return kExitConfig;
  }
  // Moved out only after the error case has returned, as std::get throws when the variant holds
  // the other type.
  gateway::GatewayConfig config = std::get<gateway::GatewayConfig>(std::move(read));
  std::optional<gateway::Credentials> credentials;
  // Without a credentials file the optional stays empty, which differs from a login that was read.
  if (!config.broker.credentialsFile.isEmpty()) {
    auto login = gateway::ReadCredentials(config.broker.credentialsFile);
    if (const auto* error = std::get_if<gateway::CredentialsError>(&login)) {
      Print(stderr, error->message);
      return kExitConfig;
    }
    credentials = std::get<gateway::Credentials>(std::move(login));
  }
  // The check ends here, with both files read but no service made, so no line is opened and no
  // broker is asked.
  if (check) {
    Print(stdout, QStringLiteral("%1: %2 line(s), %3 controller(s), broker %4:%5%6")
                      .arg(configPath)
                      .arg(config.lines.size())
                      .arg(config.controllers.size())
                      .arg(config.broker.host)
                      .arg(config.broker.port)
                      .arg(credentials ? QStringLiteral(", with a login") : QString()));
    return 0;
  }

  // Done before the service exists, so a signal that arrives during start-up is kept as a byte in
  // the pipe and acted on once the event loop runs.
  if (!CatchStopSignals()) {
    Print(stderr, QStringLiteral("rq-modbus-gateway: cannot catch the stop signals"));
    return 1;
  }
  // `config` and `credentials` are moved from here and must not be read below.
  gateway::Gateway service(
      std::move(config), std::move(credentials),
      [](const comm::PortSettings& settings) { return comm::MakeLine(settings); });
  if (!tracePath.isEmpty()) {
    service.TraceTo(tracePath);
  }
  QSocketNotifier stopNotifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopNotifier, &QSocketNotifier::activated, &app, [&] {
    // The byte is never read, so the pipe stays readable and the notifier would fire again at each
    // turn of the loop. Once it is disabled, further stop signals change nothing.
    stopNotifier.setEnabled(false);
    gateway::Log(QStringLiteral("stopping: publishing offline"));
    // Stop() comes before exit(), which makes exec() return and so ends the event loop.
    service.Stop();
    app.exit(0);
  });
  // Stops in the same order as a signal does, but with kExitBroker, so that whoever started the
  // program can tell a failure from a requested stop.
  QObject::connect(&service, &gateway::Gateway::Fatal, &app, [&](const QString& why) {
    gateway::Log(QStringLiteral("error: %1; stopping").arg(why));
    service.Stop();
    app.exit(kExitBroker);
  });
  QString error;
  // A failed start returns at once, without entering the event loop; the reason comes back in
  // `error`.
  if (!service.Start(&error)) {
    Print(stderr, QStringLiteral("error: %1").arg(error));
    return kExitBroker;
  }
  // Returns the code given to app.exit(): 0 after a stop signal, 4 after Fatal.
  return app.exec();
}
