/*
 * Sets up a real Mosquitto broker, the SCADA's command-line clients and the gateway program as
 * child processes, so that tests can drive them together. Constructing a broker makes its
 * certificates, logins, ACL and configuration in a temporary folder; Start must then succeed
 * before a client or gateway can connect. Subscribers, publishers and gateways take their port, CA
 * file and password from the broker object. Waiting goes mostly through WaitUntil, which runs Qt's
 * events so that child output and exits are noticed. Messages come back as text lines, which the
 * subscriber turns into records that its queries search.
 */
#include "mqtt_rig.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>

#include <signal.h>
#include <unistd.h>

namespace panel::testing {

namespace {

// Bounds more than starting: the waits for a child to stop and for a subscription to stand use it
// too.
constexpr int kStartTimeoutMs = 10000;
constexpr int kToolTimeoutMs = 30000;
constexpr int kPingPeriodMs = 500;
// The clients and the gateway connect by this name, so the good server certificate has to carry it
// as a DNS name.
constexpr char kBrokerHost[] = "localhost";

// Two 64-bit numbers in hex, without padding, so the length varies up to 32 digits. Having only
// hex digits, the result needs no quoting in an argument list or a configuration line.
QString RandomSecret() {
  return QString::number(QRandomGenerator::system()->generate64(), 16) +
         QString::number(QRandomGenerator::system()->generate64(), 16);
}

// Replaces what the file held. Access is for the owner alone unless the caller says otherwise,
// because passwords are written through here. False when opening, writing or setting the
// permissions fails.
bool WriteFile(const QString& path, const QByteArray& text,
               QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                      QFileDevice::WriteOwner) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size() &&
         file.setPermissions(permissions);
}

// Runs a tool to its end; its output when it succeeded.
std::optional<QByteArray> Run(const QString& program, const QStringList& arguments,
                              const QString& workDir = {}) {
  QProcess tool;
  tool.setWorkingDirectory(workDir);
  // With stderr merged in, the warning below carries the tool's own error text; a successful
  // result holds both streams as well.
  tool.setProcessChannelMode(QProcess::MergedChannels);
  tool.start(program, arguments);
  // The wait also fails when the program cannot be started, so a tool that is not installed ends
  // here too.
  if (!tool.waitForFinished(kToolTimeoutMs) || tool.exitStatus() != QProcess::NormalExit ||
      tool.exitCode() != 0) {
    qWarning("%s failed: %s", qPrintable(program), tool.readAll().constData());
    return std::nullopt;
  }
  return tool.readAll();
}

// Binding to port 0 lets the system pick an unused port. The server closes on return, which leaves
// the port for the broker to bind.
quint16 FreePort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

// Writes a self-signed certificate and its key as name.crt and name.key. The names are relative,
// so openssl has to run in dir. The key stays unencrypted (-nodes), as nobody is there to type a
// passphrase.
bool MakeCa(const QString& dir, const QString& name) {
  return Run(QStringLiteral("openssl"),
             {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
              QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
              QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
              QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"),
              name + QStringLiteral(".crt"), QStringLiteral("-days"), QStringLiteral("2"),
              QStringLiteral("-subj"), QStringLiteral("/CN=rq gateway test ") + name},
             dir)
      .has_value();
}

}  // namespace

// The condition is tested before the deadline, so it is tried at least once even with a timeout of
// 0, and once more after the last sleep. A slow condition can therefore overrun the timeout.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) {
      return false;
    }
    // QProcess learns of new output and of a child's exit through these events; with the sleep
    // alone, conditions on a child's state or output would not change.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QThread::msleep(20);
  }
  return true;
}

QString Topic(const QString& controller, const QString& leaf) {
  return QStringLiteral("%1/%2/%3").arg(QLatin1String(kTopicPrefix), controller, leaf);
}

// --- the broker ----------------------------------------------------------------

MqttBroker::MqttBroker(BrokerSetup setup) : setup(std::move(setup)) {
  process.setProcessChannelMode(QProcess::MergedChannels);
  if (!MakeFiles()) {
    failure = QStringLiteral("the broker's files could not be made");
  }
}

// Waits for the broker to end before the members go, so the temporary folder is removed only after
// its user has stopped.
MqttBroker::~MqttBroker() {
  Stop();
}

QString MqttBroker::CaFile() const {
  return dir.filePath(QStringLiteral("ca.crt"));
}

QString MqttBroker::OtherCaFile() const {
  return dir.filePath(QStringLiteral("other-ca.crt"));
}

// The two logins mirror each other: the gateway writes everything under its prefix but reads only
// the set topics, while the SCADA reads everything and writes only the set topics. For example,
// rq/oven-1/set/sp is open to the SCADA for writing, rq/oven-1/pv is not.
QString MqttBroker::Acl() {
  return QStringLiteral(
             "user %1\n"
             "topic write %3/#\n"
             "topic read %3/+/set/+\n"
             "topic write %4/#\n"
             "\n"
             "user %2\n"
             "topic read %3/#\n"
             "topic write %3/+/set/+\n"
             "topic read %4/#\n")
      .arg(QLatin1String(kGatewayUser), QLatin1String(kObserverUser), QLatin1String(kTopicPrefix),
           QLatin1String(kDiscoveryPrefix));
}

bool MqttBroker::MakeFiles() {
  const QString path = dir.path();
  gatewayPassword = RandomSecret();
  observerPassword = RandomSecret();
  const QString extensions = dir.filePath(QStringLiteral("server.ext"));
  const bool otherHost = setup.certificate == BrokerSetup::Certificate::kOtherHost;
  // A lifetime of -1 days puts the end date one day before now. Only the server certificate gets
  // it; both CAs stay valid for two days, so expiry is the one thing wrong with the chain.
  const QString days = setup.certificate == BrokerSetup::Certificate::kExpired
                           ? QStringLiteral("-1")
                           : QStringLiteral("2");
  // Each step needs the files of those before it, and the first failure skips the rest: the
  // extension file, the CAs, the server's key and signing request, then the certificate signed by
  // ca. The alternative names are passed at signing through -extfile, because they are not part of
  // the request. For another host both the common name and the alternative name change, so neither
  // matches localhost.
  if (!WriteFile(extensions, otherHost ? "subjectAltName=DNS:broker.elsewhere.example\n"
                                       : "subjectAltName=DNS:localhost,IP:127.0.0.1\n") ||
      !MakeCa(path, QStringLiteral("ca")) || !MakeCa(path, QStringLiteral("other-ca")) ||
      !Run(QStringLiteral("openssl"),
           {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("server.key"),
            QStringLiteral("-out"), QStringLiteral("server.csr"), QStringLiteral("-subj"),
            otherHost ? QStringLiteral("/CN=broker.elsewhere.example")
                      : QStringLiteral("/CN=localhost")},
           path) ||
      !Run(QStringLiteral("openssl"),
           {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
            QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
            QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
            QStringLiteral("-out"), QStringLiteral("server.crt"), QStringLiteral("-days"), days,
            QStringLiteral("-extfile"), extensions},
           path)) {
    return false;
  }
  const QString passwords = dir.filePath(QStringLiteral("passwords"));
  // mosquitto_passwd with -b and no -c adds to a file that already exists, hence the empty one
  // first.
  if (!WriteFile(passwords, {}) ||
      !Run(QStringLiteral("mosquitto_passwd"),
           {QStringLiteral("-b"), passwords, QLatin1String(kGatewayUser), gatewayPassword}) ||
      !Run(QStringLiteral("mosquitto_passwd"),
           {QStringLiteral("-b"), passwords, QLatin1String(kObserverUser), observerPassword})) {
    return false;
  }
  // Chosen only after the certificates and logins are made, so a port of 0 tells Start that those
  // are missing. It is then fixed in the configuration, which keeps restarts on the same port.
  port = FreePort();
  // With persistence off, retained messages live in memory only and are gone after a restart.
  // Logging to stderr is what gives Start a reason to report when the broker gives up.
  const QString config = QStringLiteral(
                             "per_listener_settings false\n"
                             "allow_anonymous false\n"
                             "password_file %1/passwords\n"
                             "acl_file %1/acl\n"
                             "persistence false\n"
                             "log_dest stderr\n"
                             "log_type error\n"
                             "log_type warning\n"
                             "log_type notice\n"
                             "listener %2 127.0.0.1\n"
                             "cafile %1/ca.crt\n"
                             "certfile %1/server.crt\n"
                             "keyfile %1/server.key\n")
                             .arg(path)
                             .arg(port);
  // Run as root, the broker would drop to the user "mosquitto", who cannot
  // read this folder: it stays who it is.
  const QString user = ::geteuid() == 0 ? QStringLiteral("user root\n") : QString();
  // A custom ACL replaces the default as a whole. It must still let the SCADA user write and read
  // the ping topic, or Subscribed will time out.
  const QString acl = setup.acl.isEmpty() ? Acl() : setup.acl;
  return WriteFile(dir.filePath(QStringLiteral("acl")), acl.toUtf8()) &&
         WriteFile(dir.filePath(QStringLiteral("mosquitto.conf")), (user + config).toUtf8());
}

bool MqttBroker::Start() {
  // Both conditions matter: a failure left by an earlier Start comes with a port already chosen,
  // and then another try is allowed.
  if (!failure.isEmpty() && port == 0) {
    return false;
  }
  process.start(QStringLiteral("mosquitto"),
                {QStringLiteral("-c"), dir.filePath(QStringLiteral("mosquitto.conf"))});
  // This shows only that the program was launched; whether it accepted its configuration and
  // opened the port is found out below.
  if (!process.waitForStarted(kStartTimeoutMs)) {
    failure = QStringLiteral("mosquitto did not start");
    return false;
  }
  const bool listening = WaitUntil(
      [this] {
        // A broker that has exited will never listen, so the wait ends at once instead of using up
        // its ten seconds. The state is checked again afterwards to tell this case from success.
        if (process.state() != QProcess::Running) {
          return true;
        }
        // A plain TCP connection is enough to show the port is open; no TLS handshake or login is
        // tried, so this works with the bad certificates too.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port);
        return probe.waitForConnected(200);
      },
      kStartTimeoutMs);
  if (!listening || process.state() != QProcess::Running) {
    failure = QStringLiteral("mosquitto did not listen: ") + QString::fromUtf8(process.readAll());
    return false;
  }
  return true;
}

// Does nothing when the broker is not running, so it may be called repeatedly. It asks first and
// kills only after ten seconds, which bounds the two waits at 20 seconds together.
void MqttBroker::Stop() {
  if (process.state() == QProcess::NotRunning) {
    return;
  }
  process.terminate();
  if (!process.waitForFinished(kStartTimeoutMs)) {
    process.kill();
    process.waitForFinished(kStartTimeoutMs);
  }
}

// --- the SCADA's clients ---------------------------------------------------------

namespace {

// MQTT 5 is needed for the correlation data that the subscriber prints and Publish sends. The
// clients check the certificate against the CA and host name, so they connect only to a broker set
// up with the good one.
QStringList ClientArguments(const MqttBroker& broker) {
  return {QStringLiteral("-h"),           QLatin1String(kBrokerHost),   QStringLiteral("-p"),
          QString::number(broker.Port()), QStringLiteral("--cafile"),   broker.CaFile(),
          QStringLiteral("-u"),           QLatin1String(kObserverUser), QStringLiteral("-P"),
          broker.ObserverPassword(),      QStringLiteral("-V"),         QStringLiteral("5"),
          QStringLiteral("-q"),           QStringLiteral("1")};
}

// Fits the default ACL from both sides: the SCADA may write rq/+/set/+ and read rq/#, so one login
// can send the ping and receive it.
const QString kPingTopic =
    QStringLiteral("%1/test-ping/set/ready").arg(QLatin1String(kTopicPrefix));

}  // namespace

// Keeps a reference to the broker for later pings, so the broker must outlive the subscriber. The
// ping topic is added to the caller's topics, so pings show up in Records() as well, including
// those of other subscribers on this broker.
MqttSubscriber::MqttSubscriber(const MqttBroker& broker, const QStringList& topics)
    : broker(broker) {
  QStringList arguments = ClientArguments(broker);
  // retained flag, topic, correlation data, payload: one line each.
  arguments << QStringLiteral("-F") << QStringLiteral("%r\t%t\t%D\t%p");
  for (const QString& topic : topics + QStringList{kPingTopic}) {
    arguments << QStringLiteral("-t") << topic;
  }
  // The channels stay separate here, so that error messages on stderr are not parsed as records.
  process.start(QStringLiteral("mosquitto_sub"), arguments);
  process.waitForStarted(kStartTimeoutMs);
}

MqttSubscriber::~MqttSubscriber() {
  process.terminate();
  if (!process.waitForFinished(kStartTimeoutMs)) {
    process.kill();
    process.waitForFinished(kStartTimeoutMs);
  }
}

bool MqttSubscriber::Subscribed() {
  // The subscription stands once a message of its own comes back: one is
  // sent every half second until then.
  QDeadlineTimer nextPing(0);
  const bool pinged = WaitUntil(
      [&] {
        if (process.state() != QProcess::Running) {
          return true;
        }
        if (nextPing.hasExpired()) {
          // The ping is not retained, so one sent before the subscription stands is lost; that is
          // why it is repeated.
          Publish(broker, kPingTopic, "ping");
          nextPing.setRemainingTime(kPingPeriodMs);
        }
        Read();
        return std::any_of(records.begin(), records.end(),
                           [](const MqttRecord& r) { return r.topic == kPingTopic; });
      },
      kStartTimeoutMs);
  return pinged && process.state() == QProcess::Running;
}

void MqttSubscriber::Read() {
  // Output can arrive in the middle of a line. The unfinished rest stays in pending until a later
  // call brings its newline.
  pending += process.readAllStandardOutput();
  qsizetype end = 0;
  while ((end = pending.indexOf('\n')) >= 0) {
    const QByteArray line = pending.first(end);
    pending.remove(0, end + 1);
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() < 4) {
      continue;
    }
    // The payload is cut from the raw line, not taken from fields[3], because it may contain tabs
    // itself. With flag "1", topic "rq/oven-1/pv" and no correlation data it starts at 1 + 12 + 0
    // + 3 = 16, the 3 being the separating tabs.
    records.push_back({fields[0] == "1", QString::fromUtf8(fields[1]), fields[2],
                       line.sliced(fields[0].size() + fields[1].size() + fields[2].size() + 3)});
  }
}

// Runs no events, so it shows only output that Qt has already taken in. The reference is to the
// live list: a later read may add to it and invalidate iterators.
const std::vector<MqttRecord>& MqttSubscriber::Records() {
  Read();
  return records;
}

std::optional<MqttRecord> MqttSubscriber::WaitFor(
    const std::function<bool(const MqttRecord&)>& match, int timeoutMs) {
  std::optional<MqttRecord> found;
  WaitUntil(
      [&] {
        Read();
        // The search starts at the oldest record on each pass and consumes nothing, so a repeated
        // call with the same condition finds the same record again.
        const auto hit = std::find_if(records.begin(), records.end(), match);
        if (hit != records.end()) {
          // Copied, because the list may move its records when it grows.
          found = *hit;
        }
        return found.has_value();
      },
      timeoutMs);
  return found;
}

std::optional<MqttRecord> MqttSubscriber::WaitFor(const QString& topic, const QByteArray& payload,
                                                  int timeoutMs) {
  return WaitFor([&](const MqttRecord& r) { return r.topic == topic && r.payload == payload; },
                 timeoutMs);
}

// Does not wait; it searches backwards through what has arrived, so the first hit is the newest.
std::optional<QByteArray> MqttSubscriber::Latest(const QString& topic) {
  Read();
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    if (record->topic == topic) {
      return record->payload;
    }
  }
  return std::nullopt;
}

bool Publish(const MqttBroker& broker, const QString& topic, const QByteArray& payload, bool retain,
             const QByteArray& correlation) {
  QStringList arguments = ClientArguments(broker);
  arguments << QStringLiteral("-t") << topic;
  // A command line cannot carry a NUL: such a payload goes from a file.
  QTemporaryDir payloadDir;
  // The folder is declared outside this branch so that the file still exists when mosquitto_pub
  // reads it.
  if (payload.contains('\0')) {
    const QString file = payloadDir.filePath(QStringLiteral("payload"));
    if (!WriteFile(file, payload)) {
      return false;
    }
    arguments << QStringLiteral("-f") << file;
  } else {
    arguments << QStringLiteral("-m") << QString::fromUtf8(payload);
  }
  if (retain) {
    arguments << QStringLiteral("-r");
  }
  if (!correlation.isEmpty()) {
    arguments << QStringLiteral("-D") << QStringLiteral("publish")
              << QStringLiteral("correlation-data") << QString::fromUtf8(correlation);
  }
  return Run(QStringLiteral("mosquitto_pub"), arguments).has_value();
}

std::map<QString, QByteArray> RetainedNow(const MqttBroker& broker, const QString& filter) {
  QStringList arguments = ClientArguments(broker);
  // Only the retained messages, and out once none has come for a second.
  arguments << QStringLiteral("--retained-only") << QStringLiteral("-W") << QStringLiteral("1")
            << QStringLiteral("-F") << QStringLiteral("%t\t%p") << QStringLiteral("-t") << filter;
  // Run is not used because mosquitto_sub reports the end of its -W time with a non-zero exit
  // code, which Run would treat as a failure. A client that could not connect gives an empty map,
  // just as a broker with nothing retained does.
  QProcess tool;
  tool.start(QStringLiteral("mosquitto_sub"), arguments);
  tool.waitForFinished(kToolTimeoutMs);
  std::map<QString, QByteArray> retained;
  for (const QByteArray& line : tool.readAllStandardOutput().split('\n')) {
    // Only the first tab separates, so tabs in the payload survive. The empty piece after the last
    // newline has no tab and is skipped.
    const qsizetype tab = line.indexOf('\t');
    if (tab > 0) {
      retained[QString::fromUtf8(line.first(tab))] = line.sliced(tab + 1);
    }
  }
  return retained;
}

// --- the gateway -------------------------------------------------------------------

QString BrokerSection(const MqttBroker& broker, const QString& credentialsPath,
                      const QString& caFile) {
  // The last four values go in with a single call, so a percent sign in a path is not taken for a
  // placeholder. The CA file fills %3 and the credentials %4, the reverse of the parameter order.
  return QStringLiteral(
             "[broker]\n"
             "host = %1\n"
             "port = %2\n"
             "ca_file = %3\n"
             "credentials = %4\n"
             "client_id = test-gateway\n"
             "topic_prefix = %5\n"
             "discovery_prefix = %6\n")
      .arg(QLatin1String(kBrokerHost))
      .arg(broker.Port())
      .arg(caFile, credentialsPath, QLatin1String(kTopicPrefix), QLatin1String(kDiscoveryPrefix));
}

GatewayProcess::GatewayProcess(const MqttBroker& broker, const QString& config,
                               const QString& caFile) {
  process.setProcessChannelMode(QProcess::MergedChannels);
  WriteFile(CredentialsPath(), QStringLiteral("username = %1\npassword = %2\n")
                                   .arg(QLatin1String(kGatewayUser), broker.GatewayPassword())
                                   .toUtf8());
  QString text = config;
  // A text without the marker is written unchanged, which lets a test supply its own broker
  // section.
  text.replace(
      QStringLiteral("@BROKER@"),
      BrokerSection(broker, CredentialsPath(), caFile.isEmpty() ? broker.CaFile() : caFile));
  WriteFile(ConfigPath(), text.toUtf8());
}

// Kills without asking; a test that wants an orderly shutdown calls TerminateMs first. The wait
// keeps the folder in place until the process is gone.
GatewayProcess::~GatewayProcess() {
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(kStartTimeoutMs);
  }
}

QString GatewayProcess::ConfigPath() const {
  return dir.filePath(QStringLiteral("gateway.conf"));
}

QString GatewayProcess::CredentialsPath() const {
  return dir.filePath(QStringLiteral("credentials"));
}

bool GatewayProcess::Start(const QStringList& extraArguments) {
  // The path is fixed when the tests are built. Success means the program was launched, not that
  // it has reached the broker.
  process.start(QStringLiteral(GATEWAY_PATH), extraArguments + QStringList{ConfigPath()});
  return process.waitForStarted(kStartTimeoutMs);
}

// The process must be running, as the signal goes to its process id. The clock starts before the
// signal, so the result covers the whole shutdown.
std::optional<int> GatewayProcess::TerminateMs(int timeoutMs, int signal) {
  QElapsedTimer clock;
  clock.start();
  ::kill(static_cast<pid_t>(process.processId()), signal);
  if (!process.waitForFinished(timeoutMs)) {
    return std::nullopt;
  }
  return static_cast<int>(clock.elapsed());
}

bool GatewayProcess::WaitForExit(int timeoutMs) {
  // The state comes first because waitForFinished returns false for a process that has already
  // ended.
  return process.state() == QProcess::NotRunning || process.waitForFinished(timeoutMs);
}

// Reading drains the process's buffer, so the bytes are collected and the whole log so far is
// returned each time. Decoding the whole also keeps a UTF-8 character intact when two reads split
// it.
QString GatewayProcess::Log() {
  log += process.readAll();
  return QString::fromUtf8(log);
}

}  // namespace panel::testing
