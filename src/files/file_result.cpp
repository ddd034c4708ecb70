/*
 * Turns a failed file operation's result into a short translated reason, taking the detail from
 * `kind` or `error` as the failure requires.
 */
#include "files/whole_file.h"

namespace panel::files {

QString FileResult::Cause() const {
  switch (failure) {
    case Failure::kNone:
      return {};
    case Failure::kNotRegular:
      // kMissing, kRegular and kUnknown have no wording of their own and take the general one.
      switch (kind) {
        case PathKind::kDirectory:
          return tr("是文件夹，不是普通文件");
        case PathKind::kDevice:
          return tr("是设备，不是普通文件");
        case PathKind::kFifo:
          return tr("是 FIFO（命名管道），不是普通文件");
        case PathKind::kSocket:
          return tr("是套接字，不是普通文件");
        default:
          return tr("不是普通文件");
      }
    case Failure::kSystem:
      return SystemErrorText(error);
    case Failure::kReadBackDiffers:
      return tr("回读的内容与写入的不同");
    case Failure::kTooLarge:
      return tr("文件太大");
  }
  // Reached only if `failure` holds no listed value, since every case above returns.
  return {};
}

}  // namespace panel::files
