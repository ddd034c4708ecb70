/*
 * Turns an OpenResult into one translated sentence for the operator. The failure value picks the
 * sentence, devicePath fills it, and detail is worked in where there is one. A failure without a
 * sentence of its own leaves the switch and reaches the general wording at the end.
 */
#include "comm/open_result.h"

#include <QCoreApplication>

namespace panel::comm {

namespace {

// Named when the device's own group is unknown: the group Debian and most
// distributions give serial ports.
constexpr QLatin1StringView kUsualSerialGroup{"dialout"};

// "2.5" for 2500 ms, "3" for 3000 ms.
QString SecondsText(std::chrono::milliseconds time) {
  // Format 'g' keeps three significant digits, not three decimals, and drops trailing zeros: 12340
  // ms would read "12.3".
  return QString::number(static_cast<double>(time.count()) / 1000.0, 'g', 3);
}

}  // namespace

QString OpenFailureText(const OpenResult& result) {
  const QString& path = result.devicePath;
  switch (result.failure) {
    case OpenFailure::kNone:
      return QCoreApplication::translate("OpenFailure", "%1 已打开。").arg(path);
    case OpenFailure::kAlreadyOpen:
      return QCoreApplication::translate("OpenFailure", "串口已在 %1 上打开。").arg(path);
    case OpenFailure::kNoSuchPort:
      // An empty path would leave a sentence that starts with a bare colon, so a missing name has
      // its own wording.
      if (path.isEmpty()) {
        return QCoreApplication::translate("OpenFailure", "没有给出端口名。");
      }
      return QCoreApplication::translate("OpenFailure", "%1：没有这个端口。").arg(path);
    case OpenFailure::kNotSerialDevice:
      return QCoreApplication::translate("OpenFailure", "%1 不是串口设备。").arg(path);
    case OpenFailure::kInUse:
      return QCoreApplication::translate("OpenFailure", "%1 正被另一个程序使用。").arg(path);
    case OpenFailure::kNoPermission:
      if (result.detail.isEmpty()) {
        return QCoreApplication::translate(
                   "OpenFailure", "没有权限打开 %1：用户必须属于拥有该设备的用户组（例如 %2）。")
            .arg(path, kUsualSerialGroup);
      }
      return QCoreApplication::translate("OpenFailure",
                                         "没有权限打开 %1：用户必须属于拥有该设备的用户组（%2）。")
          .arg(path, result.detail);
    case OpenFailure::kBadPortText:
      // PortTextProblem has already put the refused text into a full sentence, so the path is not
      // added again.
      return result.detail;
    case OpenFailure::kHostNotFound:
      return QCoreApplication::translate("OpenFailure", "%1：主机名无法解析。").arg(path);
    case OpenFailure::kLookupTimedOut:
      return QCoreApplication::translate("OpenFailure",
                                         "%1：%2 秒内没有解析出主机名（域名服务器没有应答）。")
          .arg(path)
          .arg(std::chrono::duration<double>(kConnectTimeout).count());
    case OpenFailure::kConnectionRefused:
      return QCoreApplication::translate("OpenFailure", "%1：连接被拒绝，那里没有服务在监听。")
          .arg(path);
    case OpenFailure::kUnreachable:
      if (result.detail.isEmpty()) {
        return QCoreApplication::translate("OpenFailure",
                                           "%1：%2 秒内没有连上（主机不可达，或者没有应答）。")
            .arg(path, SecondsText(kConnectTimeout));
      }
      return QCoreApplication::translate("OpenFailure", "%1：无法连接（%2）。")
          .arg(path, result.detail);
    case OpenFailure::kOther:
      break;
  }
  QString detail = result.detail.trimmed();
  // The sentence below sets its own full stop after the detail, so closing dots are cut: "Access
  // denied.." becomes "Access denied". A detail of nothing but dots ends up empty and takes the
  // shorter sentence.
  while (detail.endsWith(u'.')) {
    detail.chop(1);
  }
  if (detail.isEmpty()) {
    return QCoreApplication::translate("OpenFailure", "无法打开 %1。").arg(path);
  }
  return QCoreApplication::translate("OpenFailure", "无法打开 %1：%2。").arg(path, detail);
}

}  // namespace panel::comm
