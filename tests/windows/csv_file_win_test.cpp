// The recording's file on Windows: rows appended one write each under a
// name in any script, each row flushed to the disk by the recorder's own
// thread (FlushFileBuffers, counted here through the call the sync makes),
// a failed flush stopping the recording at its last whole row, and device
// names refused without being opened.

#include <gtest/gtest.h>
#include <windows.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "tools/trend/csv_file.h"
#include "tools/trend/csv_file_win_calls.h"

namespace panel::tools {
namespace {

using namespace std::chrono_literals;

const std::string kHeader = "time,elapsed_s,PV,SP,error,status\r\n";
const std::string kRow = "2025-12-06T05:46:40.123+00:00,0.000,27.8,100.0,,0x0000\r\n";

std::atomic<int> flushes{0};
std::atomic<DWORD> flushFails{0};

BOOL WINAPI CountedFlush(HANDLE file) {
  ++flushes;
  if (const DWORD error = flushFails.load(); error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return ::FlushFileBuffers(file);
}

class CsvFileWin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    flushes = 0;
    flushFails = 0;
    win::CsvFlush() = CountedFlush;
  }
  void TearDown() override { win::CsvFlush() = ::FlushFileBuffers; }

  QString Path(const QString& name) const { return dir.filePath(name); }
  static std::string Name(const QString& path) { return path.toStdString(); }
  static std::string Content(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : "<none>";
  }
  // Waits until the sync thread has flushed more than `before` times.
  static bool FlushedBeyond(int before) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;  // generous
    while (flushes.load() <= before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    return flushes.load() > before;
  }

  QTemporaryDir dir;
};

TEST_F(CsvFileWin, RowsGoOnUnderTheHeaderInANameOfAnyScript) {
  const QString path = Path(QStringLiteral("记录 – Kessel Ü.csv"));
  {
    CsvFile file;
    const CsvOpenResult opened = file.Open(Name(path), kHeader);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened.appended);
    EXPECT_EQ(file.Append(kRow), 0);
  }
  {
    CsvFile file;
    const CsvOpenResult opened = file.Open(Name(path), kHeader);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened.appended);
    EXPECT_EQ(file.Append(kRow), 0);
    EXPECT_EQ(file.Size(), static_cast<std::int64_t>(kHeader.size() + 2 * kRow.size()));
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
            QStringList{QStringLiteral("记录 – Kessel Ü.csv")});
  EXPECT_EQ(Content(path), kHeader + kRow + kRow);
}

TEST_F(CsvFileWin, EachRowIsFlushedToTheDisk) {
  CsvFile file;
  ASSERT_TRUE(file.Open(Name(Path(QStringLiteral("synced.csv"))), kHeader));
  ASSERT_TRUE(FlushedBeyond(0)) << "the header";
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const int before = flushes.load();
    ASSERT_EQ(file.Append(kRow), 0);
    EXPECT_TRUE(FlushedBeyond(before));
  }
}

// A flush that fails (the disk full, the stick pulled) stops the recording
// at the next row, which is not kept: the file ends with its last whole row.
TEST_F(CsvFileWin, AFailedFlushStopsAtTheLastWholeRow) {
  const QString path = Path(QStringLiteral("full.csv"));
  CsvFile file;
  ASSERT_TRUE(file.Open(Name(path), kHeader));
  ASSERT_TRUE(FlushedBeyond(0));
  flushFails = ERROR_DISK_FULL;
  const int before = flushes.load();
  ASSERT_EQ(file.Append(kRow), 0);  // written; its flush fails afterwards
  ASSERT_TRUE(FlushedBeyond(before));
  EXPECT_EQ(file.Append(kRow), ENOSPC);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(Content(path), kHeader + kRow);
}

// A recording killed mid-row: the part is cut off and rows go on after the
// last whole one.
TEST_F(CsvFileWin, ACutLastRowIsCutOff) {
  const QString path = Path(QStringLiteral("killed.csv"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(kHeader + kRow + kRow.substr(0, 20)));
  }
  CsvFile file;
  const CsvOpenResult opened = file.Open(Name(path), kHeader);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened.cutLastLine);
  EXPECT_TRUE(opened.appended);
  EXPECT_EQ(file.Append(kRow), 0);
  EXPECT_EQ(Content(path), kHeader + kRow + kRow);
}

TEST_F(CsvFileWin, DeviceNamesAreNoFiles) {
  for (const char* name : {"NUL", "COM1", "con.csv"}) {
    SCOPED_TRACE(name);
    CsvFile file;
    EXPECT_EQ(file.Open(Name(Path(QString::fromLatin1(name))), kHeader).failure,
              CsvOpenFailure::kNotRegularFile);
    EXPECT_EQ(flushes.load(), 0);
  }
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(CsvFileWin, AMissingFolderSaysWhy) {
  CsvFile file;
  const CsvOpenResult opened = file.Open(Name(Path(QStringLiteral("missing/run.csv"))), kHeader);
  EXPECT_EQ(opened.failure, CsvOpenFailure::kCannotOpen);
  EXPECT_EQ(opened.error, ENOENT);
  EXPECT_FALSE(ErrorText(opened.error).empty());
}

}  // namespace
}  // namespace panel::tools
