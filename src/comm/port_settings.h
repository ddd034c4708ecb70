// The settings of the port panel as one value: the port text, the baud rate
// and the framing, with their texts. The command line and the remembered
// settings give it to the session, the port panel shows it and reports the
// operator's changes to it, and the session saves it and makes its line
// from it.
#pragma once

#include <QMetaType>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "comm/line_settings.h"

namespace panel::comm {

inline constexpr QLatin1StringView kDefaultCommName{"COM4"};

// The framing box's items and the parity each stands for. Every framing has
// 8 data bits and one stop bit: "8_N_2" too sends a single stop bit.
struct FramingItem {
  std::string_view text;
  Parity parity;
};
inline constexpr std::array<FramingItem, 3> kFramings{{
    {"8_N_2", Parity::kNone},
    {"8_E_1", Parity::kEven},
    {"8_O_1", Parity::kOdd},
}};

// The baud rates the panel offers; the box also takes any typed number.
inline constexpr std::array<std::int32_t, 4> kBaudRates{4800, 9600, 19200, 38400};

struct PortSettings {
  QString portName{kDefaultCommName};
  LineSettings line;
  friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

// The parity a framing text stands for, compared exactly; none for any
// other text.
std::optional<Parity> ParityForFraming(QStringView text);
// The framing text of a parity ("8_N_2" for none).
QString FramingText(Parity parity);
// The baud rate a typed text gives, read as the leading integer.
std::int32_t BaudRateFromText(const QString& text);
// One line for people: "/dev/ttyUSB0, 9600 bit/s, 8_E_1"; a network port
// alone ("tcp://10.0.0.5:502").
QString DescribePort(const PortSettings& settings);

}  // namespace panel::comm

Q_DECLARE_METATYPE(panel::comm::PortSettings)
