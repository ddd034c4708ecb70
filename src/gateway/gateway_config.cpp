/*
 * Turns the text of a configuration file into a GatewayConfig, or into one ConfigError that names
 * the file and, where there is one, the line. Reader works in steps that build on each other: the
 * text is split into sections of raw keys and values, then the broker, the lines and the
 * controllers are taken from them in that order, because controllers refer to lines by index. The
 * first fault ends the reading and is kept in the reader's error field. ReadGatewayConfig adds
 * what needs the disk: it loads the file and looks into the CA file that it names.
 */
#include "gateway/gateway_config.h"

#include <QFile>
#include <QRegularExpression>
#include <functional>
#include <map>
#include <optional>

#include "comm/port_text.h"
#include "link/controller_link.h"
#include "link/register_map.h"
#include "values/parameter_tables.h"

namespace panel::gateway {

namespace {

// A configuration is a few dozen lines; anything far larger is another file.
constexpr qsizetype kConfigFileLimit = 1024 * 1024;
constexpr int kMaxKeepAliveSeconds = 3600;
// Modbus gives single devices the addresses 1 to 247; 0 is the broadcast address, which no device
// answers.
constexpr int kFirstStation = 1;
constexpr int kLastStation = 247;
// What an editor may put before the first character of a UTF-8 file.
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
// A CA file is a few certificates; anything far larger is another file.
constexpr qsizetype kCaFileLimit = 4 * 1024 * 1024;

// Ties two constants from different headers together: changing the poll period or the number of
// poll blocks without the network cycle stops the build.
static_assert(kNetworkPollCycle == link::kPollPeriod * link::kPollBlocks.size(),
              "a network line is paced as the panel polls: a block per poll tick");

enum class SectionKind : std::uint8_t { kNone, kBroker, kLine, kController };

// Holds a section as written, with nothing judged yet. Each value keeps its line, so that a fault
// found later can still point at it.
struct Section {
  SectionKind kind = SectionKind::kNone;
  QString name;
  int line = 0;
  std::map<QString, std::pair<QString, int>> values;  // key -> value, line
};

// The line without its comment: "#" or ";" at the start or after a blank
// begins one, to the end of the line.
QString WithoutComment(const QString& line) {
  // The mark counts only at the start or after a blank, so values may contain it: "a#b" stays
  // whole, while "a #b" is cut to "a ". The blank left at the end is trimmed by SplitSections.
  for (qsizetype i = 0; i < line.size(); ++i) {
    const QChar c = line[i];
    if ((c == u'#' || c == u';') && (i == 0 || line[i - 1] == u' ' || line[i - 1] == u'\t')) {
      return line.first(i);
    }
  }
  return line;
}

// Seconds with up to three decimals: "1.5", "0", "10".
std::optional<std::chrono::milliseconds> Seconds(const QString& text,
                                                 std::chrono::seconds longest) {
  // Seven digits keep the product far inside 64 bits: at most 9999999 * 1000 + 999 ms. Signs, ".5"
  // and "1." do not match.
  static const QRegularExpression pattern(QStringLiteral("^([0-9]{1,7})(?:\\.([0-9]{1,3}))?$"));
  const auto match = pattern.match(text);
  if (!match.hasMatch()) {
    return std::nullopt;
  }
  // The decimals are filled up on the right to three digits, which makes them milliseconds: "1.5"
  // gives 1000 + 500, "1.05" gives 1000 + 50, and "10" has none, so "000" adds nothing.
  const std::chrono::milliseconds value{match.captured(1).toLongLong() * 1000 +
                                        match.captured(2).leftJustified(3, u'0').toLongLong()};
  // The longest value itself is still allowed.
  if (value > longest) {
    return std::nullopt;
  }
  return value;
}

// Names become topic levels, so the slash and the MQTT wildcards have to stay out; OnMessage in
// the gateway counts on a name being one level. The client id is held to the same rule.
bool ValidName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
  return pattern.match(name).hasMatch();
}

// A topic level or prefix: no wildcard, no empty level, no leading "$".
bool ValidTopicPrefix(const QString& prefix) {
  if (prefix.isEmpty() || prefix.startsWith(u'$') || prefix.contains(u'+') ||
      prefix.contains(u'#') || prefix.contains(QChar(0))) {
    return false;
  }
  // A slash at either end or two in a row gives an empty level, so "/a", "a/" and "a//b" are
  // refused while "plant/hall" passes.
  const QStringList levels = prefix.split(u'/');
  return std::none_of(levels.begin(), levels.end(), [](const QString& l) { return l.isEmpty(); });
}

// Both bounds are included: with 1 to 247, "247" is taken and "248" is not. The base is fixed at
// 10, so a leading zero does not make a number octal. Text that is no number or does not fit an
// int gives nullopt as well.
std::optional<int> WholeNumber(const QString& text, int low, int high) {
  bool ok = false;
  const int value = text.toInt(&ok, 10);
  if (!ok || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

// Upper and lower case are alike. Anything else, empty text included, is nullopt rather than off,
// so that a typing error is reported instead of switching commands off unnoticed.
std::optional<bool> OnOff(const QString& text) {
  const QString lower = text.toLower();
  if (lower == u"on" || lower == u"yes" || lower == u"true") {
    return true;
  }
  if (lower == u"off" || lower == u"no" || lower == u"false") {
    return false;
  }
  return std::nullopt;
}

// The registers a command may write besides SP and the program commands:
// parameters the panel writes with SET/ENTER (a number, shown or not).
std::optional<std::uint8_t> WritableParameter(const QString& item) {
  // A parameter has to pass three tests: the mnemonic names a register, the menu has an item for
  // that register, and the item is writable and not a choice from a list.
  const auto reg = link::RegisterByMnemonic(item.toStdString());
  if (!reg) {
    return std::nullopt;
  }
  const values::MenuItem* menuItem = values::ItemForRegister(*reg);
  if (menuItem == nullptr || !menuItem->writable ||
      menuItem->presentation == values::Presentation::kList) {
    return std::nullopt;
  }
  return reg;
}

// Reads one text and is then done with: sections and error build up during Read and are not reset.
// The rule that holds it together is that a method or key handler returns false only after calling
// Error, because Read then dereferences the error without looking.
class Reader {
 public:
  explicit Reader(QString file) : file(std::move(file)) {}

  ConfigResult Read(const QByteArray& text) {
    // ReadGatewayConfig reads one byte more than the limit, so that a file that is too large shows
    // up here instead of being cut short and parsed.
    if (text.size() > kConfigFileLimit) {
      return Error(0, QStringLiteral("larger than %1 KB: not a configuration file")
                          .arg(kConfigFileLimit / 1024));
    }
    if (!SplitSections(text)) {
      return *error;
    }
    GatewayConfig config;
    // The order matters: TakeControllers looks up names in config.lines and enters itself there,
    // so the lines must be complete. The first step that fails keeps the later ones from running.
    if (!TakeBroker(config) || !TakeLines(config) || !TakeControllers(config)) {
      return *error;
    }
    return config;
  }

 private:
  ConfigError Error(int line, const QString& message) {
    error = ConfigError{file, line, message};
    return *error;
  }

  bool SplitSections(QByteArray text) {
    // Removed before anything is compared or parsed, so the mark does not become part of the first
    // line. The array's size counts the closing zero, hence the minus one: three bytes go.
    if (text.startsWith(kUtf8ByteOrderMark)) {
      text.remove(0, static_cast<qsizetype>(sizeof kUtf8ByteOrderMark - 1));
    }
    const QString content = QString::fromUtf8(text);
    // Decoding replaces invalid bytes with a substitute character, so encoding the result again
    // gives other bytes than the original. The comparison catches that without a decoder of its
    // own.
    if (content.toUtf8() != text) {
      Error(0, QStringLiteral("not UTF-8 text"));
      return false;
    }
    const QStringList lines = content.split(u'\n');
    // "[line hall]" gives the kind "line" and the name "hall"; "[broker]" gives an empty name. A
    // name with a blank in it does not match, and the kind must be in small letters. Which kinds
    // exist is settled in OpenSection.
    static const QRegularExpression header(QStringLiteral(R"(^\[\s*([a-z]+)(?:\s+(\S+))?\s*\]$)"));
    for (int i = 0; i < lines.size(); ++i) {
      // Lines are counted from 1 as editors do, blank and comment lines included.
      const int number = i + 1;
      // The trim also takes off the carriage return that a file with Windows line ends leaves
      // before each line feed.
      const QString line = WithoutComment(lines[i]).trimmed();
      if (line.isEmpty()) {
        continue;
      }
      if (line.startsWith(u'[')) {
        const auto match = header.match(line);
        if (!match.hasMatch()) {
          Error(number, QStringLiteral("a section is \"[broker]\", \"[line NAME]\" or "
                                       "\"[controller NAME]\""));
          return false;
        }
        if (!OpenSection(match.captured(1), match.captured(2), number)) {
          return false;
        }
        continue;
      }
      const qsizetype equals = line.indexOf(u'=');
      // No "=" gives -1 and one at the very start gives 0, a setting without a key; both are
      // refused. As the line is trimmed, any other position leaves a key that is not empty.
      if (equals <= 0) {
        Error(number, QStringLiteral("expected \"key = value\" or a [section]"));
        return false;
      }
      if (sections.empty()) {
        Error(number, QStringLiteral("a setting before the first [section]"));
        return false;
      }
      const QString key = line.first(equals).trimmed();
      // Only the first "=" divides, so "a = b = c" sets "a" to "b = c". The value may be empty
      // here; whether that is allowed is up to the key's handler.
      const QString value = line.sliced(equals + 1).trimmed();
      Section& section = sections.back();
      // A second setting of a key is refused, not taken as the newer one, and the message names
      // the line of the first.
      if (const auto before = section.values.find(key); before != section.values.end()) {
        Error(
            number,
            QStringLiteral("\"%1\" is already set on line %2").arg(key).arg(before->second.second));
        return false;
      }
      section.values[key] = {value, number};
    }
    return true;
  }

  // Checks the header and opens the section that the following settings go into. The broker must
  // have no name, lines and controllers must have one.
  bool OpenSection(const QString& kind, const QString& name, int line) {
    Section section;
    section.line = line;
    section.name = name;
    if (kind == u"broker" && name.isEmpty()) {
      section.kind = SectionKind::kBroker;
    } else if ((kind == u"line" || kind == u"controller") && !name.isEmpty()) {
      if (!ValidName(name)) {
        Error(line, QStringLiteral("the name \"%1\" may hold only letters, digits, \"-\" and \"_\"")
                        .arg(name));
        return false;
      }
      section.kind = kind == u"line" ? SectionKind::kLine : SectionKind::kController;
    } else {
      Error(line, QStringLiteral("a section is \"[broker]\", \"[line NAME]\" or "
                                 "\"[controller NAME]\""));
      return false;
    }
    for (const Section& other : sections) {
      // Kind and name are compared together, so a line and a controller may share a name. A second
      // [broker] is caught as well, since both names are empty.
      if (other.kind == section.kind && other.name == section.name) {
        Error(line, QStringLiteral("this section is already on line %1").arg(other.line));
        return false;
      }
    }
    sections.push_back(std::move(section));
    return true;
  }

  // Each known key of a section, once; any other key is a fault.
  using KeyHandler = std::function<bool(const QString& value, int line)>;
  // The values are walked in the order of the map, that is by key, not as they stand in the file.
  // A handler therefore cannot count on another key having been read, and checks that involve two
  // keys come after this call. Of several faults in a section, the first by key is the one
  // reported.
  bool TakeKeys(const Section& section, const std::map<QString, KeyHandler>& handlers) {
    for (const auto& [key, entry] : section.values) {
      const auto handler = handlers.find(key);
      if (handler == handlers.end()) {
        // Lists the keys from the handlers themselves, so the message stays right when a key is
        // added.
        QStringList known;
        for (const auto& [name, unused] : handlers) {
          known << name;
        }
        Error(entry.second, QStringLiteral("unknown key \"%1\" (known here: %2)")
                                .arg(key, known.join(QStringLiteral(", "))));
        return false;
      }
      // The handler gets the line of its value and has already reported the fault when it returns
      // false.
      if (!handler->second(entry.first, entry.second)) {
        return false;
      }
    }
    return true;
  }

  // Asks only whether the key is there; an empty value is left to its handler. A missing key has
  // no line of its own, so the fault points at the section's header.
  bool Require(const Section& section, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      if (!section.values.contains(QString::fromLatin1(key))) {
        Error(section.line, QStringLiteral("\"%1\" is missing in this section").arg(key));
        return false;
      }
    }
    return true;
  }

  bool TakeBroker(GatewayConfig& config) {
    const Section* broker = nullptr;
    for (const Section& section : sections) {
      if (section.kind == SectionKind::kBroker) {
        // OpenSection let at most one such section through, so there is no second one to overwrite
        // this.
        broker = &section;
      }
    }
    if (broker == nullptr) {
      Error(0, QStringLiteral("no [broker] section"));
      return false;
    }
    if (!Require(*broker, {"host"})) {
      return false;
    }
    BrokerConfig& b = config.broker;
    // Tells a port from the file apart from the default already in the BrokerConfig; the choice
    // after the keys needs that difference.
    bool portGiven = false;
    const bool ok = TakeKeys(
        *broker,
        {{QStringLiteral("host"),
          [&](const QString& v, int line) {
            b.host = v;
            // The comma expression reports the fault first and then yields false, which keeps to
            // the rule for handlers within a single return.
            return !v.isEmpty() || (Error(line, QStringLiteral("the host is empty")), false);
          }},
         {QStringLiteral("port"),
          [&](const QString& v, int line) {
            const auto port = WholeNumber(v, 1, 65535);
            if (!port) {
              Error(line, QStringLiteral("the port is a number from 1 to 65535"));
              return false;
            }
            b.port = static_cast<std::uint16_t>(*port);
            portGiven = true;
            return true;
          }},
         {QStringLiteral("client_id"),
          [&](const QString& v, int line) {
            b.clientId = v;
            return ValidName(v) ||
                   (Error(line, QStringLiteral("the client id may hold only letters, digits, "
                                               "\"-\" and \"_\"")),
                    false);
          }},
         {QStringLiteral("credentials"),
          [&](const QString& v, int) {
            // Taken as it stands: the credentials file is not opened in this parser.
            b.credentialsFile = v;
            return true;
          }},
         {QStringLiteral("ca_file"),
          [&](const QString& v, int line) {
            b.caFile = v;
            // The CA file is looked at only after parsing, in ReadGatewayConfig, when the sections
            // are gone; the line is kept for the message there.
            b.caFileLine = line;
            return !v.isEmpty() ||
                   (Error(line, QStringLiteral("the CA file is empty (leave ca_file out for no "
                                               "TLS)")),
                    false);
          }},
         {QStringLiteral("topic_prefix"),
          [&](const QString& v, int line) {
            b.topicPrefix = v;
            return ValidTopicPrefix(v) ||
                   (Error(line, QStringLiteral("the topic prefix has no \"+\", \"#\", leading "
                                               "\"$\" or empty level")),
                    false);
          }},
         {QStringLiteral("discovery_prefix"),
          [&](const QString& v, int line) {
            // "off" in any case becomes an empty prefix, the sign for no discovery messages. An
            // empty value means the same, which is why the check below lets an empty prefix pass.
            b.discoveryPrefix = v.toLower() == u"off" ? QString() : v;
            return b.discoveryPrefix.isEmpty() || ValidTopicPrefix(v) ||
                   (Error(line, QStringLiteral("the discovery prefix has no \"+\", \"#\", "
                                               "leading \"$\" or empty level")),
                    false);
          }},
         {QStringLiteral("keepalive"), [&](const QString& v, int line) {
            // The gateway multiplies this by three for the expiry of "online", so the range of 5
            // to 3600 s gives 15 to 10800 s.
            const auto seconds = WholeNumber(v, 5, kMaxKeepAliveSeconds);
            if (!seconds) {
              Error(line,
                    QStringLiteral("the keepalive is 5 to %1 seconds").arg(kMaxKeepAliveSeconds));
              return false;
            }
            b.keepAliveSeconds = *seconds;
            return true;
          }}});
    // With TLS the usual port is another one. This waits until all keys are read, because only
    // then is it certain that no port was given; a port from the file is kept, with a CA file or
    // without.
    if (ok && !portGiven && !b.caFile.isEmpty()) {
      b.port = kTlsMqttPort;
    }
    return ok;
  }

  // Adds the [line] sections to the config in file order; the place of a line there is the index
  // that controllers and pollers know it by.
  bool TakeLines(GatewayConfig& config) {
    for (const Section& section : sections) {
      if (section.kind != SectionKind::kLine) {
        continue;
      }
      if (!Require(section, {"port"})) {
        return false;
      }
      LineConfig line;
      line.name = section.name;
      // Stays empty when the key is not given, so that a poll cycle of "0" remains different from
      // none at all.
      std::optional<std::chrono::milliseconds> pollCycle;
      const bool ok = TakeKeys(
          section, {{QStringLiteral("port"),
                     [&](const QString& v, int number) {
                       line.port.portName = v;
                       if (v.isEmpty()) {
                         Error(number, QStringLiteral("the port is empty"));
                         return false;
                       }
                       // Parsed here only to check that the text names an address; the config
                       // keeps the text itself.
                       if (!comm::ParsePortText(v).address) {
                         Error(number, QStringLiteral("the port is a serial device "
                                                      "(/dev/ttyUSB0), tcp://HOST[:PORT] "
                                                      "(Modbus TCP) or rtu+tcp://HOST:PORT "
                                                      "(RTU over TCP)"));
                         return false;
                       }
                       return true;
                     }},
                    {QStringLiteral("baud"),
                     [&](const QString& v, int number) {
                       const auto baud = WholeNumber(v, 50, 4000000);
                       if (!baud) {
                         Error(number, QStringLiteral("the baud rate is a number of bit/s (9600)"));
                         return false;
                       }
                       line.port.line.baudRate = *baud;
                       return true;
                     }},
                    {QStringLiteral("framing"),
                     [&](const QString& v, int number) {
                       const auto parity = comm::ParityForFraming(v);
                       if (!parity) {
                         Error(number, QStringLiteral("the framing is 8_N_2, 8_E_1 or 8_O_1"));
                         return false;
                       }
                       line.port.line.parity = *parity;
                       return true;
                     }},
                    {QStringLiteral("poll_cycle"), [&](const QString& v, int number) {
                       pollCycle = Seconds(v, kLongestPollCycle);
                       if (!pollCycle) {
                         Error(number, QStringLiteral("the poll cycle is a number of seconds "
                                                      "from 0 to %1 (1.5; 0: as fast as the "
                                                      "line allows)")
                                           .arg(kLongestPollCycle.count()));
                         return false;
                       }
                       return true;
                     }}});
      if (!ok) {
        return false;
      }
      // The default depends on the port, and "poll_cycle" comes before "port" in key order, so it
      // cannot be chosen in the handler. A network port gets the network pace, any other the
      // serial one.
      line.pollCycle = pollCycle.value_or(
          comm::IsNetwork(comm::ParsePortText(line.port.portName).meant) ? kNetworkPollCycle
                                                                         : kSerialPollCycle);
      for (const LineConfig& other : config.lines) {
        // Each line gets a poller of its own, and two of them must not work on the same port. The
        // fault is put on the port's line, not on the header.
        if (other.port.portName == line.port.portName) {
          Error(section.values.at(QStringLiteral("port")).second,
                QStringLiteral("line \"%1\" already uses this port").arg(other.name));
          return false;
        }
      }
      // Pushed together with the line, so lineSections[i] is the header of config.lines[i];
      // TakeControllers relies on that at its end.
      lineSections.push_back(section.line);
      config.lines.push_back(std::move(line));
    }
    if (config.lines.empty()) {
      Error(0, QStringLiteral("no [line NAME] section"));
      return false;
    }
    return true;
  }

  bool TakeControllers(GatewayConfig& config) {
    for (const Section& section : sections) {
      if (section.kind != SectionKind::kController) {
        continue;
      }
      if (!Require(section, {"line", "station"})) {
        return false;
      }
      ControllerConfig controller;
      controller.name = section.name;
      controller.sourceLine = section.line;
      // Both serve the check after the keys: "allow" comes before "commands" in key order, so its
      // handler cannot yet know whether commands are on.
      int allowLine = 0;
      QString allowText;
      const bool ok = TakeKeys(
          section, {{QStringLiteral("line"),
                     [&](const QString& v, int number) {
                       // Replaces the name by the line's index. The [line] section may stand below
                       // the controller in the file, since all lines have been taken by now.
                       for (std::size_t i = 0; i < config.lines.size(); ++i) {
                         if (config.lines[i].name == v) {
                           controller.line = static_cast<int>(i);
                           return true;
                         }
                       }
                       Error(number, QStringLiteral("no [line %1] section").arg(v));
                       return false;
                     }},
                    {QStringLiteral("station"),
                     [&](const QString& v, int number) {
                       const auto station = WholeNumber(v, kFirstStation, kLastStation);
                       if (!station) {
                         Error(number, QStringLiteral("the station is a number from %1 to %2")
                                           .arg(kFirstStation)
                                           .arg(kLastStation));
                         return false;
                       }
                       controller.station = static_cast<std::uint8_t>(*station);
                       return true;
                     }},
                    {QStringLiteral("commands"),
                     [&](const QString& v, int number) {
                       const auto on = OnOff(v);
                       if (!on) {
                         Error(number, QStringLiteral("commands is on or off"));
                         return false;
                       }
                       controller.commands = *on;
                       return true;
                     }},
                    {QStringLiteral("allow"), [&](const QString& v, int number) {
                       allowLine = number;
                       allowText = v;
                       // Empty parts are skipped, so a comma at the end does no harm, and an empty
                       // value allows no parameter. Blanks around a name are trimmed. One name
                       // that does not qualify refuses the whole list.
                       for (QString item : v.split(u',', Qt::SkipEmptyParts)) {
                         item = item.trimmed();
                         const auto reg = WritableParameter(item);
                         if (!reg) {
                           Error(number,
                                 QStringLiteral("\"%1\" is no parameter a command may write "
                                                "(a number the panel writes with SET/ENTER)")
                                     .arg(item));
                           return false;
                         }
                         controller.allowed.push_back(*reg);
                       }
                       return true;
                     }}});
      if (!ok) {
        return false;
      }
      // A list without commands could never take effect, so it is reported instead of being passed
      // over.
      if (!controller.allowed.empty() && !controller.commands) {
        Error(allowLine, QStringLiteral("\"allow\" needs \"commands = on\" in this section"));
        return false;
      }
      LineConfig& line = config.lines[static_cast<std::size_t>(controller.line)];
      // A station has to be unique on its own line only, since requests on one line are told apart
      // by it; two lines may both have a station 1.
      for (int other : line.controllers) {
        const ControllerConfig& before = config.controllers[static_cast<std::size_t>(other)];
        if (before.station == controller.station) {
          Error(section.values.at(QStringLiteral("station")).second,
                QStringLiteral("controller \"%1\" already has station %2 on line \"%3\"")
                    .arg(before.name)
                    .arg(controller.station)
                    .arg(line.name));
          return false;
        }
      }
      // A controller of that name would share its topics with the gateway itself, below the same
      // prefix.
      if (controller.name == u"gateway") {
        Error(section.line, QStringLiteral("\"gateway\" names the gateway's own topics"));
        return false;
      }
      // The size before the push is the index that the controller is about to get: with two
      // already there it is 2. Swapping the two statements would point one too far.
      line.controllers.push_back(static_cast<int>(config.controllers.size()));
      config.controllers.push_back(std::move(controller));
    }
    // Can be checked only when all controllers are placed. After it, every line in a finished
    // config has at least one station to poll.
    for (std::size_t i = 0; i < config.lines.size(); ++i) {
      if (config.lines[i].controllers.empty()) {
        Error(lineSections[i], QStringLiteral("no controller is on this line"));
        return false;
      }
    }
    return true;
  }

  QString file;
  std::vector<Section> sections;
  std::vector<int> lineSections;
  std::optional<ConfigError> error;
};

}  // namespace

QString ConfigError::Text() const {
  return line > 0 ? QStringLiteral("%1:%2: %3").arg(file).arg(line).arg(message)
                  : QStringLiteral("%1: %2").arg(file, message);
}

// Works on text alone and opens no files, so the CA file named in it is not looked at. The file
// name serves only for messages.
ConfigResult ParseGatewayConfig(const QString& file, const QByteArray& text) {
  return Reader(file).Read(text);
}

// A file that does not open is reported in the same form as a fault in its text, so a caller has
// one kind of error to handle.
ConfigResult ReadGatewayConfig(const QString& file) {
  QFile source(file);
  if (!source.open(QIODevice::ReadOnly)) {
    return ConfigError{file, 0, source.errorString()};
  }
  // One byte over the limit, 1048577 in all, is enough for Read to tell that the file is too large
  // without loading the rest.
  ConfigResult result = ParseGatewayConfig(file, source.read(kConfigFileLimit + 1));
  // The pointer, like the broker reference further down, looks into result, which therefore has to
  // stay unmoved until the checks are done.
  auto* config = std::get_if<GatewayConfig>(&result);
  if (config == nullptr || config->broker.caFile.isEmpty()) {
    return result;
  }
  // The TLS library reads the CA file only when it connects, and says no
  // more than that TLS failed: a file that is not there or holds no
  // certificate is named here, as a fault of the configuration.
  const BrokerConfig& broker = config->broker;
  QFile ca(broker.caFile);
  if (!ca.open(QIODevice::ReadOnly)) {
    return ConfigError{
        file, broker.caFileLine,
        QStringLiteral("the CA file %1 cannot be read: %2").arg(broker.caFile, ca.errorString())};
  }
  // Looks for the opening line of a PEM certificate in the first 4 MB and goes no deeper: whether
  // the certificate can be used is decided by the TLS library at connection. A file in the binary
  // DER form is refused here.
  if (!ca.read(kCaFileLimit).contains("-----BEGIN CERTIFICATE-----")) {
    return ConfigError{file, broker.caFileLine,
                       QStringLiteral("the CA file %1 holds no certificate (PEM, \"-----BEGIN "
                                      "CERTIFICATE-----\")")
                           .arg(broker.caFile)};
  }
  return result;
}

}  // namespace panel::gateway
