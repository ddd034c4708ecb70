// The whole-file save on Windows, watched at the system calls through the
// table the save goes by (whole_file_win_calls.h): the temporary file beside
// the target is written, flushed and read back before it is moved over the
// target with replace and write-through; whatever fails, the target is as it
// was and no temporary file is left. Names in any script; device names and
// pipes refused without being opened.

#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <string>
#include <vector>

#include "files/whole_file.h"
#include "files/whole_file_win_calls.h"

namespace panel::files {
namespace {

std::vector<std::string> calls;  // "flush", "move FROM TO FLAGS", ...
DWORD failFlush = 0;             // an error FlushFileBuffers gives instead of working
DWORD failWrite = 0;
DWORD failMove = 0;
bool spoilReadBack = false;

std::string NameOf(HANDLE file) {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetFinalPathNameByHandleW(file, path, MAX_PATH * 4, 0);
  return length > 0 ? QFileInfo(QString::fromWCharArray(path, length)).fileName().toStdString()
                    : std::string("?");
}

// The system's calls, recorded, or failing when a test says so.
void Watch() {
  win::SystemCalls& table = win::Calls();
  table.createFile = [](LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD flags, HANDLE templateFile) -> HANDLE {
    calls.push_back("create " + QFileInfo(QString::fromWCharArray(name)).fileName().toStdString() +
                    (disposition == CREATE_NEW ? " new" : ""));
    return ::CreateFileW(name, access, share, security, disposition, flags, templateFile);
  };
  table.writeFile = [](HANDLE file, LPCVOID data, DWORD size, LPDWORD wrote,
                       LPOVERLAPPED at) -> BOOL {
    calls.push_back("write " + NameOf(file));
    if (failWrite != 0) {
      SetLastError(failWrite);
      return FALSE;
    }
    return ::WriteFile(file, data, size, wrote, at);
  };
  table.flushFileBuffers = [](HANDLE file) -> BOOL {
    calls.push_back("flush " + NameOf(file));
    if (failFlush != 0) {
      SetLastError(failFlush);
      return FALSE;
    }
    return ::FlushFileBuffers(file);
  };
  table.readFile = [](HANDLE file, LPVOID data, DWORD size, LPDWORD got, LPOVERLAPPED at) -> BOOL {
    calls.push_back("read " + NameOf(file));
    const BOOL ok = ::ReadFile(file, data, size, got, at);
    if (ok && spoilReadBack && *got > 0) {
      static_cast<char*>(data)[0] ^= 0x20;
    }
    return ok;
  };
  table.moveFileEx = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
    calls.push_back("move " + QFileInfo(QString::fromWCharArray(from)).fileName().toStdString() +
                    " " + QFileInfo(QString::fromWCharArray(to)).fileName().toStdString() +
                    ((flags & MOVEFILE_REPLACE_EXISTING) != 0 ? " replace" : "") +
                    ((flags & MOVEFILE_WRITE_THROUGH) != 0 ? " write-through" : ""));
    if (failMove != 0) {
      SetLastError(failMove);
      return FALSE;
    }
    return ::MoveFileExW(from, to, flags);
  };
}

class WholeFileWin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    calls.clear();
    failFlush = failWrite = failMove = 0;
    spoilReadBack = false;
    Watch();
  }
  void TearDown() override { win::Calls() = win::SystemCalls{}; }

  QString Path(const QString& name) const { return dir.filePath(name); }
  static QByteArray Content(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
  }
  QStringList Files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

  QTemporaryDir dir;
};

TEST_F(WholeFileWin, IsFlushedAndReadBackBeforeItReplacesTheTarget) {
  const QString target = Path(QStringLiteral("boiler-3.txt"));
  ASSERT_TRUE(SaveWhole(target, "old\n").Ok());
  calls.clear();
  const FileResult result = SaveWhole(target, "new set\n");
  ASSERT_TRUE(result.Ok()) << result.Cause().toStdString();
  EXPECT_EQ(Content(target), "new set\n");
  EXPECT_EQ(Files(), QStringList{QStringLiteral("boiler-3.txt")});

  ASSERT_GE(calls.size(), 5U);
  const std::string& create = calls[0];
  ASSERT_EQ(create.rfind("create boiler-3.txt.", 0), 0U) << create;
  ASSERT_NE(create.find(".tmp new"), std::string::npos) << create;
  const std::string temporary = create.substr(7, create.size() - 7 - 4);
  std::vector<std::string> want{"write " + temporary, "flush " + temporary, "read " + temporary};
  std::vector<std::string> seen(calls.begin() + 1, calls.end() - 1);
  // Reads go on until the end of the file: one or more.
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(seen, want);
  EXPECT_EQ(calls.back(), "move " + temporary + " boiler-3.txt replace write-through");
}

struct Spoiled {
  const char* name;
  DWORD* fail;
  DWORD error;
  bool spoilRead;
  FileResult::Failure failure;
};

class WholeFileWinFails : public WholeFileWin, public ::testing::WithParamInterface<Spoiled> {};

TEST_P(WholeFileWinFails, LeavesTheTargetAndNoTemporaryFile) {
  const Spoiled& c = GetParam();
  const QString target = Path(QStringLiteral("set.txt"));
  ASSERT_TRUE(SaveWhole(target, "last good\n").Ok());
  if (c.fail != nullptr) {
    *c.fail = c.error;
  }
  spoilReadBack = c.spoilRead;
  const FileResult result = SaveWhole(target, "would be new\n");
  EXPECT_FALSE(result.Ok());
  EXPECT_EQ(result.failure, c.failure);
  if (c.failure == FileResult::Failure::kSystem) {
    EXPECT_EQ(result.error, static_cast<int>(c.error));
  }
  EXPECT_FALSE(result.Cause().isEmpty());
  EXPECT_EQ(Content(target), "last good\n");
  EXPECT_EQ(Files(), QStringList{QStringLiteral("set.txt")});
}

INSTANTIATE_TEST_SUITE_P(
    EachStep, WholeFileWinFails,
    ::testing::Values(
        Spoiled{"disk_full_on_write", &failWrite, ERROR_DISK_FULL, false,
                FileResult::Failure::kSystem},
        Spoiled{"flush_fails", &failFlush, ERROR_IO_DEVICE, false, FileResult::Failure::kSystem},
        Spoiled{"read_back_differs", nullptr, 0, true, FileResult::Failure::kReadBackDiffers},
        Spoiled{"move_refused", &failMove, ERROR_ACCESS_DENIED, false,
                FileResult::Failure::kSystem}),
    [](const ::testing::TestParamInfo<Spoiled>& info) { return std::string(info.param.name); });

// The system's words for a failure, not a number.
TEST_F(WholeFileWin, TellsTheSystemsWordsForAFullDisk) {
  failWrite = ERROR_DISK_FULL;
  const FileResult result = SaveWhole(Path(QStringLiteral("x.txt")), "x");
  ASSERT_EQ(result.error, static_cast<int>(ERROR_DISK_FULL));
  EXPECT_FALSE(result.Cause().contains(QStringLiteral("error 112")))
      << result.Cause().toStdString();
}

// Names in any script are saved, found and read under that very name.
TEST_F(WholeFileWin, NamesInAnyScript) {
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("参数备份")));
  const QString target = Path(QStringLiteral("参数备份/锅炉 3 – Übersicht ε.txt"));
  ASSERT_TRUE(SaveWhole(target, "word\n").Ok());
  EXPECT_EQ(QDir(Path(QStringLiteral("参数备份"))).entryList(QDir::Files),
            QStringList{QStringLiteral("锅炉 3 – Übersicht ε.txt")});
  QByteArray back;
  ASSERT_TRUE(ReadWhole(target, 1024, &back).Ok());
  EXPECT_EQ(back, "word\n");
  ASSERT_TRUE(SaveWhole(target, "word 2\n").Ok());
  ASSERT_TRUE(ReadWhole(target, 1024, &back).Ok());
  EXPECT_EQ(back, "word 2\n");
}

struct Refused {
  const char* name;
  const char* path;  // "*" stands for the test's folder
  PathKind kind;
};

class WholeFileWinRefuses : public WholeFileWin, public ::testing::WithParamInterface<Refused> {};

// Device names and pipes are refused as they are named, before anything is
// opened: a backup never ends up in COM1 or the null device, and a pipe
// never holds the panel.
TEST_P(WholeFileWinRefuses, WithoutOpeningIt) {
  const Refused& c = GetParam();
  const QString path = QString::fromUtf8(c.path).replace(QStringLiteral("*"), dir.path());
  const FileResult check = CheckWriteTarget(path);
  EXPECT_EQ(check.failure, FileResult::Failure::kNotRegular);
  EXPECT_EQ(check.kind, c.kind);
  const FileResult saved = SaveWhole(path, "x");
  EXPECT_EQ(saved.failure, FileResult::Failure::kNotRegular);
  QByteArray bytes;
  EXPECT_EQ(ReadWhole(path, 1024, &bytes).failure, FileResult::Failure::kNotRegular);
  EXPECT_TRUE(calls.empty()) << calls.front();
  EXPECT_TRUE(Files().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Names, WholeFileWinRefuses,
    ::testing::Values(Refused{"nul", "NUL", PathKind::kDevice},
                      Refused{"nul_with_extension_in_a_folder", "*/nul.txt", PathKind::kDevice},
                      Refused{"com1", "*/COM1", PathKind::kDevice},
                      Refused{"con_lower_case", "con", PathKind::kDevice},
                      Refused{"device_form", R"(\\.\COM5)", PathKind::kDevice},
                      Refused{"pipe", R"(\\.\pipe\rq-modbus-test)", PathKind::kFifo},
                      Refused{"folder", "*", PathKind::kDirectory}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

// A pipe that stands is not read from: ReadWhole returns at once.
TEST_F(WholeFileWin, AStandingPipeIsNotRead) {
  HANDLE pipe = CreateNamedPipeW(L"\\\\.\\pipe\\rq-modbus-read-test", PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_BYTE | PIPE_WAIT, 1, 64, 64, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  QByteArray bytes;
  const FileResult result = ReadWhole(QStringLiteral(R"(\\.\pipe\rq-modbus-read-test)"), 64, &bytes);
  CloseHandle(pipe);
  EXPECT_EQ(result.failure, FileResult::Failure::kNotRegular);
  EXPECT_EQ(result.kind, PathKind::kFifo);
}

// A read-only file is not replaced behind its owner's back.
TEST_F(WholeFileWin, AReadOnlyFileIsLeftAsItIs) {
  const QString target = Path(QStringLiteral("locked.txt"));
  ASSERT_TRUE(SaveWhole(target, "kept\n").Ok());
  const std::wstring wide = target.toStdWString();
  ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  const FileResult result = SaveWhole(target, "lost\n");
  SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(result.failure, FileResult::Failure::kSystem);
  EXPECT_EQ(result.error, static_cast<int>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(Content(target), "kept\n");
  EXPECT_EQ(Files(), QStringList{QStringLiteral("locked.txt")});
}

// A folder that is not there: the system's reason, nothing made.
TEST_F(WholeFileWin, AMissingFolderIsTold) {
  const FileResult result = SaveWhole(Path(QStringLiteral("nowhere/set.txt")), "x");
  EXPECT_EQ(result.failure, FileResult::Failure::kSystem);
  EXPECT_EQ(result.error, static_cast<int>(ERROR_PATH_NOT_FOUND));
  EXPECT_TRUE(Files().isEmpty());
}

}  // namespace
}  // namespace panel::files
