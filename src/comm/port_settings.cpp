/*
 * Converts port settings to and from their texts. Both framing functions search kFramings, one by
 * text and one by parity, so a new entry there serves both directions.
 */
#include "comm/port_settings.h"

#include "comm/port_text.h"
#include "text_forms/leading_integer.h"

namespace panel::comm {

namespace {

QString FromView(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::optional<Parity> ParityForFraming(QStringView text) {
  for (const FramingItem& framing : kFramings) {
    if (text == FromView(framing.text)) {
      return framing.parity;
    }
  }
  return std::nullopt;
}

QString FramingText(Parity parity) {
  for (const FramingItem& framing : kFramings) {
    if (framing.parity == parity) {
      return FromView(framing.text);
    }
  }
  // A parity that is not in the table gets the first item's text, so the result is never empty.
  return FromView(kFramings.front().text);
}

std::int32_t BaudRateFromText(const QString& text) {
  return text_forms::ParseLeadingInteger(text.toStdString());
}

QString DescribePort(const PortSettings& settings) {
  // Behind a socket the far end owns the rate and framing.
  if (const ParsedPortText port = ParsePortText(settings.portName);
      port.meant != LineKind::kSerial) {
    return port.address ? port.address->Text() : settings.portName;
  }
  return QStringLiteral("%1, %2 bit/s, %3")
      .arg(settings.portName)
      .arg(settings.line.baudRate)
      .arg(FramingText(settings.line.parity));
}

}  // namespace panel::comm
