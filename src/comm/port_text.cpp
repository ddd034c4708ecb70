/*
 * Parses a port text into a serial path or a network address, and words the reason when it is
 * neither. ParsePortText looks for "://": without it the text is a serial name, with it the scheme
 * picks the kind and ReadAuthority reads host and port. The result keeps the text, the kind meant
 * and the fault, from which PortTextProblem later builds its sentence. A network address is handed
 * out only when it was read without a fault.
 */
#include "comm/port_text.h"

#include <QCoreApplication>
#include <QLatin1StringView>
#include <limits>

#include "comm/port_name.h"

namespace panel::comm {

namespace {

constexpr QLatin1StringView kSchemeMark{"://"};
constexpr QLatin1StringView kModbusTcpScheme{"tcp"};
constexpr QLatin1StringView kRtuOverTcpScheme{"rtu+tcp"};
constexpr int kLowestTcpPort = 1;
constexpr int kHighestTcpPort = std::numeric_limits<std::uint16_t>::max();

// The host of an authority ("host", "10.0.0.5", "[::1]") and what follows it
// (":502", "", "/x"); the brackets of an IPv6 address are left off. None
// when a bracket is not closed.
struct HostAndRest {
  QStringView host;
  QStringView rest;
};
// The two views point into the caller's text and must not outlive it. Nothing is judged here
// beyond the missing bracket; ReadAuthority checks both parts.
std::optional<HostAndRest> SplitHost(QStringView authority) {
  if (authority.startsWith(u'[')) {
    const qsizetype close = authority.indexOf(u']');
    if (close < 0) {
      return std::nullopt;
    }
    // For "[::1]:502" the closing bracket is at 4, so three characters from 1 give "::1" and the
    // rest is ":502". "[]" gives an empty host.
    return HostAndRest{authority.mid(1, close - 1), authority.mid(close + 1)};
  }
  qsizetype end = 0;
  // Without brackets the first colon ends the host, so "::1" typed bare has an empty host and is
  // refused with kNoHost.
  while (end < authority.size() && authority[end] != u':' && authority[end] != u'/') {
    ++end;
  }
  return HostAndRest{authority.first(end), authority.mid(end)};
}

bool IsHostCharacter(QChar c) {
  return !c.isSpace() && c != u'/' && c != u'?' && c != u'#' && c != u'@' && c != u'[' && c != u']';
}

// Reads the authority of a network text into `address`; the fault when it
// is not of the form HOST[:PORT] (the port required when `portRequired`).
PortTextFault ReadAuthority(QStringView authority, bool portRequired, PortAddress& address) {
  // The address may be partly filled when a fault is returned, so the caller must drop it unless
  // the result is kNone.
  const std::optional<HostAndRest> split = SplitHost(authority);
  if (!split) {
    return PortTextFault::kUnknownForm;
  }
  for (const QChar c : split->host) {
    if (!IsHostCharacter(c)) {
      return PortTextFault::kUnknownForm;
    }
  }
  if (split->host.isEmpty()) {
    return PortTextFault::kNoHost;
  }
  address.host = split->host.toString();
  QStringView rest = split->rest;
  if (rest.isEmpty()) {
    if (portRequired) {
      return PortTextFault::kNoPort;
    }
    address.tcpPort = kModbusTcpPort;
    return PortTextFault::kNone;
  }
  // Only a port may follow the host: "[::1]x" and "host/x" both stop here.
  if (!rest.startsWith(u':')) {
    return PortTextFault::kUnknownForm;
  }
  rest = rest.mid(1);
  // A colon with nothing after it is a fault even where the port may be left out.
  if (rest.isEmpty()) {
    return PortTextFault::kNoPort;
  }
  for (const QChar c : rest) {
    if (c < u'0' || c > u'9') {
      // A slash means a path was added, as in "502/x", so the form is wrong; any other character,
      // as in "50a", makes it a bad port.
      return c == u'/' ? PortTextFault::kUnknownForm : PortTextFault::kBadPort;
    }
  }
  bool ok = false;
  const int port = rest.toInt(&ok);
  // The range is tested before the cast to 16 bits, where 65538 would turn into port 2. A number
  // too large for int fails through ok.
  if (!ok || port < kLowestTcpPort || port > kHighestTcpPort) {
    return PortTextFault::kBadPort;
  }
  address.tcpPort = static_cast<std::uint16_t>(port);
  return PortTextFault::kNone;
}

}  // namespace

QString PortAddress::Text() const {
  if (kind == LineKind::kSerial) {
    return devicePath;
  }
  // A colon in the host marks an IPv6 address whose brackets SplitHost took off. They go back on
  // so that the port stays separate and the text can be parsed again.
  const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
  const QLatin1StringView scheme =
      kind == LineKind::kModbusTcp ? kModbusTcpScheme : kRtuOverTcpScheme;
  return QStringLiteral("%1://%2:%3").arg(scheme, shownHost).arg(tcpPort);
}

ParsedPortText ParsePortText(const QString& text) {
  ParsedPortText parsed;
  parsed.text = text;
  const qsizetype mark = text.indexOf(kSchemeMark);
  if (mark < 0) {
    // A text without the mark is accepted as serial whatever it says, even when empty; whether
    // such a device exists is not checked here.
    parsed.address = PortAddress{LineKind::kSerial, DevicePathForPortName(text), {}, 0};
    return parsed;
  }
  const QStringView scheme = QStringView(text).first(mark);
  PortAddress address;
  if (scheme.compare(kModbusTcpScheme, Qt::CaseInsensitive) == 0) {
    address.kind = LineKind::kModbusTcp;
  } else if (scheme.compare(kRtuOverTcpScheme, Qt::CaseInsensitive) == 0) {
    address.kind = LineKind::kRtuOverTcp;
  } else {
    parsed.fault = PortTextFault::kUnknownForm;
    return parsed;
  }
  // Set before the authority is read, so that a faulty address still tells PortTextProblem which
  // form to explain.
  parsed.meant = address.kind;
  parsed.fault = ReadAuthority(QStringView(text).mid(mark + kSchemeMark.size()),
                               address.kind == LineKind::kRtuOverTcp, address);
  if (parsed.fault == PortTextFault::kNone) {
    parsed.address = address;
  }
  return parsed;
}

QString PortTextProblem(const ParsedPortText& parsed) {
  QString reason;
  switch (parsed.fault) {
    case PortTextFault::kNone:
      return {};
    case PortTextFault::kNoHost:
      reason = QCoreApplication::translate("PortText", "“%1”没有主机名").arg(parsed.text);
      break;
    case PortTextFault::kNoPort:
      reason = QCoreApplication::translate("PortText", "“%1”没有端口号").arg(parsed.text);
      break;
    case PortTextFault::kBadPort:
      reason = QCoreApplication::translate("PortText", "“%1”的端口号不在 %2–%3 之内")
                   .arg(parsed.text)
                   .arg(kLowestTcpPort)
                   .arg(kHighestTcpPort);
      break;
    case PortTextFault::kUnknownForm:
      reason = parsed.meant == LineKind::kSerial
                   ? QCoreApplication::translate("PortText", "“%1”既不是串口，也不是网络地址")
                         .arg(parsed.text)
                   : QCoreApplication::translate("PortText", "“%1”不是网络地址").arg(parsed.text);
      break;
  }
  QString form;
  switch (parsed.meant) {
    case LineKind::kModbusTcp:
      form = QCoreApplication::translate(
                 "PortText", "Modbus TCP 地址的形式为 tcp://主机[:端口]，端口 %1–%2，不写时为 %3")
                 .arg(kLowestTcpPort)
                 .arg(kHighestTcpPort)
                 .arg(kModbusTcpPort);
      break;
    case LineKind::kRtuOverTcp:
      form = QCoreApplication::translate(
                 "PortText", "RTU over TCP 地址的形式为 rtu+tcp://主机:端口，端口 %1–%2")
                 .arg(kLowestTcpPort)
                 .arg(kHighestTcpPort);
      break;
    case LineKind::kSerial:
      form = QCoreApplication::translate(
          "PortText",
          "网络地址的形式为 tcp://主机[:端口]（Modbus TCP）或 rtu+tcp://主机:端口（RTU over "
          "TCP）");
      break;
  }
  return QCoreApplication::translate("PortText", "%1：%2。").arg(reason, form);
}

QString PortTextForms() {
  // The default port comes from the constant ReadAuthority uses, so the help text and the parser
  // agree.
  return QCoreApplication::translate(
             "PortText",
             "串口：COM1、ttyUSB0、/dev/…\nModbus TCP：tcp://主机[:端口]（端口默认 %1）\n"
             "RTU over TCP：rtu+tcp://主机:端口")
      .arg(kModbusTcpPort);
}

}  // namespace panel::comm
