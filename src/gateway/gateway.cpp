/*
 * Joins the controllers' lines to the broker. An answer arrives in OnLinkEvent, becomes topic
 * values in the store and leaves through Send; a command comes in by OnMessage, is planned, queued
 * at the line's poller under a tag, and its outcome finds its way back by that tag to
 * PublishResult. Values enter the store with or without a broker, while results go straight to the
 * client. Three alarms, armed in Start and again by their own handlers, look for silence, repeat
 * "online" and publish health. Stop silences the pollers before it says "offline", and runs its
 * steps once.
 */
#include "gateway/gateway.h"

#include <utility>


namespace panel::gateway {

namespace {

// Silence is looked for at this step, so "offline" follows the end of link::kAnswerTimeout by up
// to about a second.
constexpr std::chrono::seconds kSilenceCheckPeriod{1};
// Send compares payloads with this constant to decide on an expiry, so an availability payload has
// to be spelled exactly like it.
const QByteArray kOnline = QByteArrayLiteral("online");
const QByteArray kOffline = QByteArrayLiteral("offline");
const QString kAvailability = QStringLiteral("availability");
const QString kResult = QStringLiteral("result");

// The link's verdicts on a request that got no good answer.
bool Unanswered(link::LinkEventKind kind) {
  // Kinds that are neither listed here nor kAnswer do not touch a controller's state: OnLinkEvent
  // drops them.
  return kind == link::LinkEventKind::kReadTimedOut || kind == link::LinkEventKind::kLostInNoise ||
         kind == link::LinkEventKind::kCheckFailed || kind == link::LinkEventKind::kEchoGivenUp;
}

// Keeps the order of line.controllers, since a station's place here is the onLine number used with
// the poller. With controllers {2, 0} the result is the station of controller 2, then that of
// controller 0, so onLine 1 means controller 0.
std::vector<std::uint8_t> StationsOf(const GatewayConfig& config, const LineConfig& line) {
  std::vector<std::uint8_t> stations;
  for (int controller : line.controllers) {
    stations.push_back(config.controllers[static_cast<std::size_t>(controller)].station);
  }
  return stations;
}

}  // namespace

// The exchange yields the state before this answer: the first answer finds false and returns true,
// the next ones find true and return false, so the caller announces "online" once per change.
bool AnswerWatch::Answered(Clock::time_point now) {
  lastAnswer = now;
  missed = false;
  return !std::exchange(online, true);
}

// Returns the old state, so a controller that was already offline is not announced again when its
// line drops.
bool AnswerWatch::LineDown() {
  missed = false;
  return std::exchange(online, false);
}

bool AnswerWatch::SilentAt(Clock::time_point now) {
  // All three conditions have to hold. Time alone is not enough: without a missed request since
  // the last answer, a controller that merely waits for its turn stays online however long that
  // takes.
  if (!online || !missed || now - lastAnswer < link::kAnswerTimeout) {
    return false;
  }
  // Cleared here so that the next check a second later returns false and the change is reported
  // once.
  online = false;
  return true;
}

// The parameter has its own name because it is moved from: the later initialisers read the member
// config. That works because config is declared before client and availabilityExpiry in the class,
// and members are initialised in the order of declaration. With a keepalive of 60 s the expiry is
// 3 * 60 = 180 s.
Gateway::Gateway(GatewayConfig gatewayConfig, std::optional<Credentials> credentials,
                 comm::LineMaker makeLine, Timebase& timebase, QObject* parent)
    : QObject(parent),
      config(std::move(gatewayConfig)),
      timebase(timebase),
      client(config.broker, std::move(credentials),
             {GatewayAvailabilityTopic(config.broker), kOffline}, this),
      store(
          [this](const QString& topic, const QByteArray& payload) { return Send(topic, payload); },
          timebase),
      silenceCheck(timebase.MakeAlarm([this] { CheckSilence(); })),
      onlineRefresh(timebase.MakeAlarm([this] { RefreshOnline(); })),
      healthPublish(timebase.MakeAlarm([this] { PublishHealth(); })),
      availabilityExpiry(kAvailabilityExpiryKeepAlives * config.broker.keepAliveSeconds) {
  // Every controller's commands are heard: one whose commands are off
  // answers "not allowed", so that nobody takes the silence for a dead
  // gateway.
  QStringList subscriptions;
  for (const ControllerConfig& controllerConfig : config.controllers) {
    subscriptions << ControllerTopic(config.broker, controllerConfig.name, QStringLiteral("set/+"));
    // Send looks topics up in this set; the gateway's own availability topic is left out of it and
    // so gets no expiry.
    availabilityTopics.insert(ControllerTopic(config.broker, controllerConfig.name, kAvailability));
  }
  client.SetSubscriptions(subscriptions);
  // Sized once, before the loop fills the entries by index. The vector must not grow later:
  // OnMessage works out a controller's index from its address.
  controllers.resize(config.controllers.size());
  for (std::size_t l = 0; l < config.lines.size(); ++l) {
    const LineConfig& line = config.lines[l];
    for (std::size_t i = 0; i < line.controllers.size(); ++i) {
      Controller& controller = controllers[static_cast<std::size_t>(line.controllers[i])];
      // Points into the const member config, which lives as long as the gateway and is never
      // changed, so the pointer stays good.
      controller.config = &config.controllers[static_cast<std::size_t>(line.controllers[i])];
      controller.line = static_cast<int>(l);
      controller.onLine = static_cast<int>(i);
    }
    // LineListener is a private base, so the conversion has to be spelled out here, inside the
    // class; make_unique itself has no access to it.
    pollers.push_back(std::make_unique<LinePoller>(
        static_cast<int>(l), line.port, line.pollCycle, StationsOf(config, line),
        static_cast<LineListener&>(*this), makeLine, timebase, this));
  }
  // Connected before Start can run, so the client's first signals already find their slots.
  connect(&client, &MqttClient::Connected, this, &Gateway::OnConnected);
  connect(&client, &MqttClient::Disconnected, this, &Gateway::OnDisconnected);
  connect(&client, &MqttClient::MessageArrived, this, &Gateway::OnMessage);
  connect(&client, &MqttClient::CertificateRejected, this, &Gateway::Fatal);
  connect(&client, &MqttClient::PublishRefused, this, &Gateway::OnPublishRefused);
  connect(&client, &MqttClient::SessionTakenOver, this, &Gateway::OnSessionTakenOver);
}

Gateway::~Gateway() {
  Stop();
}

// Truncate drops what an earlier trace left in the file. A file that does not open is only logged,
// and the gateway runs on without a trace.
void Gateway::TraceTo(const QString& path) {
  trace = std::make_unique<QFile>(path);
  if (!trace->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    Log(QStringLiteral("trace: %1: %2").arg(path, trace->errorString()));
    trace.reset();
  }
}

bool Gateway::Start(QString* error) {
  // The store is filled before the client starts, so that OnConnected has the full set of topics
  // to publish. Controllers begin as "offline", which also replaces an "online" that an earlier
  // run may have left retained.
  store.Set(GatewayAvailabilityTopic(config.broker), kOnline);
  for (Controller& controller : controllers) {
    store.Set(ControllerTopic(config.broker, controller.config->name, kAvailability), kOffline);
    PublishDiscovery(controller);
  }
  // On failure no poller has been started and no alarm armed.
  if (!client.Start(error)) {
    return false;
  }
  Log(QStringLiteral("broker %1:%2%3, topics under %4/")
          .arg(config.broker.host)
          .arg(config.broker.port)
          .arg(config.broker.caFile.isEmpty() ? QStringLiteral(" (no TLS)")
                                              : QStringLiteral(" over TLS"))
          .arg(config.broker.topicPrefix));
  for (const auto& poller : pollers) {
    poller->Start();
  }
  silenceCheck->Arm(timebase.Now() + kSilenceCheckPeriod);
  onlineRefresh->Arm(timebase.Now() + std::chrono::seconds(config.broker.keepAliveSeconds));
  healthPublish->Arm(timebase.Now() + kHealthInterval);
  return true;
}

// The destructor calls this too, so the flag makes a second call do nothing.
void Gateway::Stop() {
  if (stopped) {
    return;
  }
  stopped = true;
  silenceCheck->Disarm();
  onlineRefresh->Disarm();
  healthPublish->Disarm();
  if (refusedPublishes > 0) {
    Log(QStringLiteral("the broker refused %1 publish(es) while the gateway ran")
            .arg(refusedPublishes));
  }
  // Pollers stop before the topics are set: an answer arriving after that would put a controller
  // back to "online" behind the last "offline".
  for (const auto& poller : pollers) {
    poller->Stop();
  }
  for (Controller& controller : controllers) {
    store.Set(ControllerTopic(config.broker, controller.config->name, kAvailability), kOffline);
  }
  store.Set(GatewayAvailabilityTopic(config.broker), kOffline);
  // Comes last, since the "offline" messages above still need the connection.
  client.Stop(kStopGrace);
}

// The store's way out to the broker, also used directly by RefreshOnline. The result tells the
// caller whether the client took the message.
bool Gateway::Send(const QString& topic, const QByteArray& payload) {
  // Stamped before the hand-over: the broker may pass the message on before
  // Publish returns.
  const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  // A controller's "online" expires unless said again (RefreshOnline).
  const bool expires = payload == kOnline && availabilityTopics.contains(topic);
  // Zero stands for no expiry here: values, health, discovery and every "offline" stay until they
  // are replaced.
  if (!client.Publish(topic, payload, true, {},
                      expires ? availabilityExpiry : std::chrono::seconds(0))) {
    return false;
  }
  // Only messages the client took are traced, less the "/params" topics and the discovery
  // messages. An empty discovery prefix means discovery is off, so there is nothing to leave out
  // for it.
  if (trace && !topic.endsWith(QStringLiteral("/params")) &&
      !(!config.broker.discoveryPrefix.isEmpty() &&
        topic.startsWith(config.broker.discoveryPrefix + u'/'))) {
    // A record is the time in microseconds, the topic and the payload, parted by blanks. The
    // payload is appended as raw bytes, after the text is built, so a "%1" inside it is not taken
    // for a placeholder.
    trace->write(QStringLiteral("%1 %2 ").arg(micros).arg(topic).toUtf8() + payload + '\n');
  }
  return true;
}

Gateway::Controller& Gateway::ControllerOn(int line, int onLine) {
  const LineConfig& lineConfig = config.lines[static_cast<std::size_t>(line)];
  return controllers[static_cast<std::size_t>(
      lineConfig.controllers[static_cast<std::size_t>(onLine)])];
}

// --- the lines ---------------------------------------------------------------

void Gateway::OnLinkEvent(int line, int onLine, const link::LinkEvent& event) {
  Controller& controller = ControllerOn(line, onLine);
  // Only notes the miss. Going offline is left to CheckSilence, so one lost request among good
  // answers changes nothing.
  if (Unanswered(event.kind)) {
    controller.answers.Missed();
    return;
  }
  if (event.kind != link::LinkEventKind::kAnswer) {
    return;
  }
  // Any decoded answer counts, whichever block it carries.
  if (controller.answers.Answered(timebase.Now())) {
    SetAvailability(controller, true, QStringLiteral("answers"));
  }
  // One bit per block: block 3 sets 1 << 3 = 8. The bits are not cleared when a controller goes
  // offline, as the image is still the one those blocks were read into.
  controller.seen |= 1U << event.block;
  const link::RegisterImage& image = pollers[static_cast<std::size_t>(line)]->Link(onLine).Image();
  // Both the image and the set of blocks seen go in, because a topic may rest on registers that
  // have not been read yet.
  for (const TopicValue& value : TopicsAfterBlock(image, event.block, controller.seen)) {
    store.Set(ControllerTopic(config.broker, controller.config->name, value.leaf), value.payload,
              kValueTopicInterval);
  }
  // Discovery depends on the decimal point and the unit, so they are compared only after the block
  // that holds the decimal point has come in. Until then the facts are the defaults that Start
  // published with.
  if (event.block == link::kRegisterMap[link::kDpRegister].block) {
    const std::uint8_t unit = static_cast<std::uint8_t>(
        image.registers[link::RegisterByMnemonic("UNIT").value()] & 0xFFU);
    // Publishes again only on a difference; otherwise each poll round would repeat the discovery
    // messages.
    if (controller.facts.dp != image.Dp() || controller.facts.unit != unit) {
      controller.facts = {image.Dp(), unit};
      PublishDiscovery(controller);
    }
  }
}

void Gateway::OnLineState(int line, bool up, const QString& text) {
  const LineConfig& lineConfig = config.lines[static_cast<std::size_t>(line)];
  Log(QStringLiteral("line %1: %2%3")
          .arg(lineConfig.name, up ? QStringLiteral("open, ") : QStringLiteral("down: "), text));
  // An open line proves nothing about its controllers: each goes online with its own first answer.
  if (up) {
    return;
  }
  for (int index : lineConfig.controllers) {
    Controller& controller = controllers[static_cast<std::size_t>(index)];
    if (controller.answers.LineDown()) {
      SetAvailability(controller, false, QStringLiteral("its line is down"));
    }
  }
}

// Callers come here only when an AnswerWatch method reported a change, which keeps the log to one
// line per change.
void Gateway::SetAvailability(Controller& controller, bool online, const QString& why) {
  store.Set(ControllerTopic(config.broker, controller.config->name, kAvailability),
            online ? kOnline : kOffline);
  Log(QStringLiteral("controller %1 (station %2 on line %3): %4, %5")
          .arg(controller.config->name)
          .arg(controller.config->station)
          .arg(config.lines[static_cast<std::size_t>(controller.line)].name)
          .arg(online ? QStringLiteral("online") : QStringLiteral("offline"), why));
}

void Gateway::CheckSilence() {
  const auto now = timebase.Now();
  // Armed again from the same time that the checks use, ahead of the work, so the check goes on
  // whatever the loop finds.
  silenceCheck->Arm(now + kSilenceCheckPeriod);
  for (Controller& controller : controllers) {
    if (controller.answers.SilentAt(now)) {
      SetAvailability(
          controller, false,
          QStringLiteral("no answer for %1 s")
              .arg(
                  std::chrono::duration_cast<std::chrono::seconds>(link::kAnswerTimeout).count()));
    }
  }
}

// Says each controller's "online" again before its expiry runs out.
void Gateway::RefreshOnline() {
  // Armed before the test of the connection, so that a refresh skipped while the broker is away
  // does not end the series.
  onlineRefresh->Arm(timebase.Now() + std::chrono::seconds(config.broker.keepAliveSeconds));
  if (!store.Connected()) {
    return;
  }
  for (const Controller& controller : controllers) {
    if (controller.answers.Online()) {
      // Goes past the store on purpose: the value has not changed, and it is the sending itself
      // that renews the expiry. One refresh per keepalive against an expiry of three leaves room
      // for a late one.
      Send(ControllerTopic(config.broker, controller.config->name, kAvailability), kOnline);
    }
  }
}

void Gateway::PublishHealth() {
  // One time for all payloads, so the figures of lines and controllers belong to the same moment.
  const auto now = timebase.Now();
  healthPublish->Arm(now + kHealthInterval);
  for (std::size_t l = 0; l < pollers.size(); ++l) {
    store.Set(LineHealthTopic(config.broker, config.lines[l].name),
              HealthPayload(pollers[l]->LineHealth(), now));
  }
  for (const Controller& controller : controllers) {
    const LinePoller& poller = *pollers[static_cast<std::size_t>(controller.line)];
    store.Set(ControllerTopic(config.broker, controller.config->name, QStringLiteral("health")),
              HealthPayload(poller.Health(controller.onLine), now));
  }
}

// Runs at Start with whatever facts are at hand and again when OnLinkEvent learns new ones; the
// messages go through the store like any other topic.
void Gateway::PublishDiscovery(const Controller& controller) {
  for (const DiscoveryMessage& message :
       DiscoveryMessages(config.broker, *controller.config, controller.facts)) {
    store.Set(message.topic, message.payload);
  }
}

// --- the broker ----------------------------------------------------------------

void Gateway::OnConnected() {
  Log(QStringLiteral("broker connected: publishing %1 topics").arg(store.TopicCount()));
  store.SetConnected(true);
}

void Gateway::OnDisconnected(const QString& why) {
  // Asked before the store is told: a store still connected means a working connection was lost,
  // otherwise this attempt never got that far.
  if (store.Connected()) {
    Log(QStringLiteral("broker lost (%1): polling goes on, reconnecting").arg(why));
  } else {
    Log(QStringLiteral("broker not reached (%1): polling goes on, trying again").arg(why));
  }
  store.SetConnected(false);
}

// The broker took the message and dropped it: nobody gets it, and what
// subscribers hold of the topic is not what the gateway knows.
void Gateway::OnPublishRefused(const QString& topic, int reasonCode, const QString& reason) {
  // Counted before the early return, so Stop reports every refusal, also repeated ones and those
  // of topics never named.
  ++refusedPublishes;
  if (refusedTopics.contains(topic)) {
    return;
  }
  // With the limit at 100, the first 100 different topics get a line each, the 101st brings the
  // single closing notice, and later ones are only counted.
  if (refusedTopics.size() < static_cast<std::size_t>(kRefusedTopicsNamed)) {
    refusedTopics.insert(topic);
    Log(QStringLiteral("broker refused topic %1: %2 (reason %3); its subscribers do not get "
                       "it (the broker's ACL for this gateway's login?); %4 publish(es) refused "
                       "so far")
            .arg(Quoted(topic), reason)
            .arg(reasonCode)
            .arg(refusedPublishes));
  } else if (!moreRefusedTold) {
    moreRefusedTold = true;
    Log(QStringLiteral("broker refuses more topics; they are counted, no longer named"));
  }
}

void Gateway::OnSessionTakenOver(bool toldByBroker, std::chrono::seconds wait) {
  const QString id = Quoted(config.broker.clientId);
  const QString what = toldByBroker
                           ? QStringLiteral(
                                 "another client connected to the broker with this gateway's "
                                 "client id %1 and took over its session")
                                 .arg(id)
                           : QStringLiteral(
                                 "the broker threw this gateway off within seconds of "
                                 "connecting, %1 times in a row: another client may be "
                                 "connected with its client id %2")
                                 .arg(kShortSessionsForTakeOver)
                                 .arg(id);
  Log(QStringLiteral("broker: %1. Two gateways (or another program) are using one client_id: "
                     "give each its own. Not fighting over it: polling goes on, connecting "
                     "again in %2 s")
          .arg(what)
          .arg(wait.count()));
  // As after a lost connection, the store stops sending and keeps taking values until OnConnected.
  store.SetConnected(false);
}

void Gateway::OnMessage(const MqttMessage& message) {
  // PREFIX/CONTROLLER/set/ITEM
  const QString head = config.broker.topicPrefix + u'/';
  if (!message.topic.startsWith(head)) {
    return;
  }
  // With the prefix "plant", "plant/oven1/set/SP" leaves "oven1/set/SP", that is three levels. The
  // prefix is cut off whole because it may itself hold slashes; a controller's name cannot, so it
  // fills exactly one level.
  const QStringList levels = message.topic.sliced(head.size()).split(u'/');
  if (levels.size() != 3 || levels[1] != u"set") {
    return;
  }
  const auto found = std::find_if(controllers.begin(), controllers.end(),
                                  [&](const Controller& c) { return c.config->name == levels[0]; });
  if (found == controllers.end()) {
    return;
  }
  Controller& controller = *found;
  const QString& item = levels[2];
  const std::optional<CommandPayload> payload = ReadCommandPayload(message.payload);
  // An unreadable payload leaves an empty command, so that a refusal can still be built and
  // answered.
  CommandPayload command = payload.value_or(CommandPayload{});
  // Tested before the payload is judged. A broker hands a retained message out again at a new
  // subscription, so acting on it would repeat an old write after a reconnect.
  if (message.retained) {
    Log(QStringLiteral("controller %1: a retained command for %2 ignored")
            .arg(controller.config->name, Quoted(item)));
    PublishResult(controller,
                  RefusalResult(command, item,
                                {Refusal::kIgnoredRetained,
                                 QStringLiteral("a retained command is never acted on")}),
                  message.correlation);
    return;
  }
  if (!payload) {
    PublishResult(controller,
                  RefusalResult(command, item,
                                {Refusal::kBadValue,
                                 QStringLiteral("the payload is a value or {\"value\": ..., "
                                                "\"id\": ...}")}),
                  message.correlation);
    return;
  }
  LinePoller& poller = *pollers[static_cast<std::size_t>(controller.line)];
  // Planned against the last image read from the controller; whether the decimal point is known
  // goes in too, as a value cannot be scaled without it.
  const auto planned = PlanCommand(*controller.config, poller.Link(controller.onLine).Image(),
                                   controller.facts.dp.has_value(), item, command.value);
  if (const auto* refused = std::get_if<Refused>(&planned)) {
    Log(QStringLiteral("controller %1: command %2 = %3 refused: %4")
            .arg(controller.config->name, Quoted(item), Quoted(command.value), refused->detail));
    PublishResult(controller, RefusalResult(command, item, *refused), message.correlation);
    return;
  }
  const PlannedWrite write = std::get<PlannedWrite>(planned);
  // One counter serves all lines, so a tag alone identifies a command.
  const std::uint64_t tag = nextTag++;
  // The distance from the start of the vector is the index; pending keeps that number instead of a
  // pointer.
  const int index = static_cast<int>(&controller - controllers.data());
  // Entered before the write is queued, so that the outcome finds its command however soon it
  // comes.
  pending[tag] = {index, item, command, message.correlation};
  // A write that was not queued brings no outcome to wait for, so its entry is taken out and the
  // refusal is answered at once.
  if (!poller.QueueWrite(controller.onLine, write.reg, write.value, tag)) {
    pending.erase(tag);
    const Refused refused{Refusal::kNotSent,
                          QStringLiteral("the line is down: the command is dropped, not kept "
                                         "for later")};
    Log(QStringLiteral("controller %1: command %2 = %3 not sent: %4")
            .arg(controller.config->name, Quoted(item), Quoted(command.value), refused.detail));
    PublishResult(controller, RefusalResult(command, item, refused), message.correlation);
  }
}

// The line is not needed, since tags are unique over all lines. A tag without an entry is ignored.
void Gateway::OnWriteOutcome(int, std::uint64_t tag, const WriteOutcome& outcome) {
  const auto found = pending.find(tag);
  if (found == pending.end()) {
    return;
  }
  // Moved out before the erase, which destroys the entry; the rest of the method works on this
  // copy.
  const PendingCommand command = std::move(found->second);
  pending.erase(found);
  const Controller& controller = controllers[static_cast<std::size_t>(command.controller)];
  const QByteArray result = OutcomeResult(command.payload, command.item, outcome);
  Log(QStringLiteral("controller %1: command %2 = %3: %4")
          .arg(controller.config->name, Quoted(command.item), Quoted(command.payload.value),
               QString::fromUtf8(result)));
  PublishResult(controller, result, command.correlation);
}

// Goes to the client directly and not retained, unlike the store's topics, so a later subscriber
// does not take an old result for a new one. The correlation bytes of the command go back with it,
// for the sender to match the two.
void Gateway::PublishResult(const Controller& controller, const QByteArray& payload,
                            const QByteArray& correlation) {
  // A result is no state: with the broker away it has nobody to go to.
  client.Publish(ControllerTopic(config.broker, controller.config->name, kResult), payload, false,
                 correlation);
}

}  // namespace panel::gateway
