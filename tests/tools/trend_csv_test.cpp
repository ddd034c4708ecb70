// The recording's file: the row form (RFC 4180, ISO 8601 local time with
// its offset, "." whatever the locale), the header check on appending, a
// file that cannot be opened, a disk that fills, and a writer killed in
// the middle of its run.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/trend/csv_file.h"
#include "tools/trend/csv_row.h"
#include "tools/trend/trend_recorder.h"
#include "tools/trend/trend_series.h"
#include "text_forms/text_forms.h"

extern char** environ;

// Every fdatasync of this program comes here first: the test counts those
// of the file it watches, then the system's own does the work.
namespace {
std::atomic<ino_t> syncWatched{0};
std::atomic<int> syncsSeen{0};
}  // namespace

extern "C" int fdatasync(int fd) {
  using Sync = int (*)(int);
  static const auto system = reinterpret_cast<Sync>(::dlsym(RTLD_NEXT, "fdatasync"));
  struct stat status {};
  if (::fstat(fd, &status) == 0 && status.st_ino == syncWatched.load()) {
    ++syncsSeen;
  }
  return system(fd);
}

namespace panel::tools {
namespace {

using namespace std::chrono_literals;

constexpr qint64 kWallMs = 1'765'000'000'123;  // 2025-12-06 05:46:40.123 UTC

session::LineTime At(std::chrono::milliseconds since) {
  return {std::chrono::steady_clock::time_point{} + 100s + since, kWallMs + since.count()};
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The lines of a CSV text, each without its CRLF; fails the test on a line
// that does not end in CRLF.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without its line end: '" << text.substr(start) << "'";
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) {
    fields.push_back(field);
  }
  if (!line.empty() && line.back() == ',') {
    fields.emplace_back();
  }
  return fields;
}

// Sets the time zone for the test's duration.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) {
      saved = old;
      hadZone = true;
    }
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (hadZone) {
      ::setenv("TZ", saved.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string saved;
  bool hadZone = false;
};

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/trend-csv-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

// --- The row form -----------------------------------------------------------

struct FieldCase {
  const char* name;
  const char* text;
  const char* field;
};

const FieldCase kFieldCases[] = {
    {"plain", "L.PVR", "L.PVR"},
    {"empty", "", ""},
    {"comma", "a,b", "\"a,b\""},
    {"quote doubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
    {"line break", "a\r\nb", "\"a\r\nb\""},
};

TEST(CsvRowForm, FieldsAreQuotedOnlyWhenTheyMustBe) {
  for (const FieldCase& c : kFieldCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CsvField(c.text), c.field);
  }
}

TEST(CsvRowForm, HeaderNamesEveryColumn) {
  const std::vector<std::uint8_t> columns{link::kPvRegister, link::kSpRegister,
                                          RegisterByMnemonic("OUTL"), RegisterByMnemonic("ALT1")};
  EXPECT_EQ(CsvHeader(columns), "time,elapsed_s,PV,SP,OUTL,ALT1,error,status\r\n");
}

struct ZoneCase {
  const char* zone;  // POSIX TZ strings, so no zone database is needed
  const char* text;
};

const ZoneCase kZoneCases[] = {
    {"UTC0", "2025-12-06T05:46:40.123+00:00"},
    {"CST-8", "2025-12-06T13:46:40.123+08:00"},
    {"NST3:30", "2025-12-06T02:16:40.123-03:30"},
    {"XYZ+11", "2025-12-05T18:46:40.123-11:00"},
};

TEST(CsvRowForm, TimeIsLocalIso8601WithItsOffset) {
  for (const ZoneCase& c : kZoneCases) {
    SCOPED_TRACE(c.zone);
    const ZoneScope zone(c.zone);
    EXPECT_EQ(IsoLocalTime(kWallMs), c.text);
  }
}

class CsvRowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image.registers[link::kPvRegister] = 278;
    image.registers[link::kSpRegister] = static_cast<std::uint16_t>(-15);
    image.registers[RegisterByMnemonic("OUTL")] = 1000;
    image.registers[link::kDpRegister] = 1;
    image.registers[RegisterByMnemonic("ALT1")] = 7;
    image.registers[link::kStatusRegister] = 0x0803;  // AL1, CJCE and INIE
  }

  link::RegisterImage image;
  TrendSampler sampler;
  const std::vector<std::uint8_t> columns{link::kPvRegister, link::kSpRegister,
                                          RegisterByMnemonic("OUTL"), RegisterByMnemonic("ALT1")};
  const std::chrono::steady_clock::time_point startedAt = At(-12'345ms).steady;
};

TEST_F(CsvRowTest, RowHoldsEverySeriesInItsDisplayScale) {
  const ZoneScope zone("UTC0");
  sampler.Take(1, image, At(-1000ms));
  sampler.Take(2, image, At(-500ms));
  sampler.Take(0, image, At(0ms));
  EXPECT_EQ(CsvRow(At(0ms), startedAt, columns, sampler),
            "2025-12-06T05:46:40.123+00:00,12.345,27.8,-1.5,100.0,0.07,CJCE,0x0803\r\n");
}

TEST_F(CsvRowTest, WhatThePanelDoesNotKnowYetIsEmpty) {
  const ZoneScope zone("UTC0");
  sampler.Take(0, image, At(0ms));  // no DP, no status yet
  EXPECT_EQ(CsvRow(At(0ms), startedAt, columns, sampler),
            "2025-12-06T05:46:40.123+00:00,12.345,,,100.0,,,\r\n");
}

TEST_F(CsvRowTest, DecimalPointIsAPointInEveryLocale) {
  const ZoneScope zone("UTC0");
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "no de_DE.UTF-8 here: ctest's test_locales makes it under LOCPATH";
  // The C library writes decimals with a comma now, and so does the panel.
  text_forms::SetDecimalSeparator(',');
  sampler.Take(1, image, At(-1000ms));
  sampler.Take(0, image, At(0ms));
  const std::string row = CsvRow(At(0ms), startedAt, columns, sampler);
  std::setlocale(LC_ALL, "C");
  text_forms::SetDecimalSeparator('.');
  EXPECT_EQ(row, "2025-12-06T05:46:40.123+00:00,12.345,27.8,-1.5,100.0,0.07,,\r\n");
}

// --- The file ---------------------------------------------------------------

const std::string kHeader = "time,elapsed_s,PV,SP,error,status\r\n";
const std::string kRow = "2025-12-06T05:46:40.123+00:00,0.000,27.8,100.0,,0x0000\r\n";

TEST(CsvFileTest, NewFileGetsTheHeaderAndAnExistingOneKeepsIt) {
  TempDir dir;
  const auto path = dir.path / "run.csv";
  {
    CsvFile file;
    const CsvOpenResult opened = file.Open(path.string(), kHeader);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened.appended);
    EXPECT_EQ(file.Append(kRow), 0);
  }
  {
    CsvFile file;
    const CsvOpenResult opened = file.Open(path.string(), kHeader);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened.appended);
    EXPECT_EQ(file.Append(kRow), 0);
    EXPECT_EQ(file.Size(), static_cast<std::int64_t>(kHeader.size() + 2 * kRow.size()));
  }
  EXPECT_EQ(ReadFile(path), kHeader + kRow + kRow);
}

struct RefusedCase {
  const char* name;
  std::string content;
  CsvOpenFailure failure;
};

// Each row is asked to be kept on the disk after it is written, by the
// recorder's own thread; the poll does not wait for it.
TEST(CsvFileTest, EachRowIsSyncedToTheDisk) {
  TempDir dir;
  const auto path = dir.path / "synced.csv";
  std::ofstream(path) << kHeader;
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  syncWatched = status.st_ino;
  CsvFile file;
  ASSERT_TRUE(file.Open(path.string(), kHeader));
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const int before = syncsSeen.load();
    ASSERT_EQ(file.Append(kRow), 0);
    // Generous: the sync thread only has to be scheduled.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (syncsSeen.load() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(syncsSeen.load(), before);
  }
  file.Close();
  syncWatched = 0;
}

TEST(CsvFileTest, RefusesToMixColumns) {
  const std::vector<RefusedCase> cases{
      {"other columns", "time,elapsed_s,PV,SP,OUTL,error,status\r\n" + kRow,
       CsvOpenFailure::kHeaderDiffers},
      {"header alone, other columns", "time,PV\r\n", CsvOpenFailure::kHeaderDiffers},
      {"shorter than the header", "time", CsvOpenFailure::kHeaderDiffers},
      {"not a table at all", "hello\n", CsvOpenFailure::kHeaderDiffers},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path / "other.csv";
    WriteFile(path, c.content);
    CsvFile file;
    EXPECT_EQ(file.Open(path.string(), kHeader).failure, c.failure);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadFile(path), c.content) << "a refused file is left as it was";
  }
}

// A recording killed mid-row leaves the row's first part; the next one
// cuts it off and goes on after the last whole row.
TEST(CsvFileTest, ACutLastRowIsCutOffAndTheRowsGoOnAfterTheLastWholeOne) {
  const struct {
    const char* name;
    std::string whole;
    std::string cut;
  } cases[] = {
      {"after rows", kHeader + kRow + kRow, kRow.substr(0, 20)},
      {"right after the header", kHeader, kRow.substr(0, 20)},
      {"the line end's first half", kHeader + kRow, kRow.substr(0, kRow.size() - 1)},
      {"a cut part longer than a page", kHeader + kRow, std::string(9000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path / "killed.csv";
    WriteFile(path, c.whole + c.cut);
    CsvFile file;
    const CsvOpenResult opened = file.Open(path.string(), kHeader);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened.cutLastLine);
    EXPECT_EQ(opened.appended, c.whole.size() > kHeader.size());
    EXPECT_EQ(file.Append(kRow), 0);
    EXPECT_EQ(ReadFile(path), c.whole + kRow);
  }
}

TEST(CsvFileTest, APathThatCannotBeOpenedSaysWhy) {
  TempDir dir;
  struct Case {
    const char* name;
    std::filesystem::path path;
    CsvOpenFailure failure;
    int error;
  };
  // (Devices, FIFOs and folders, through links too, are one table in
  // file_targets_test.)
  const Case cases[] = {
      {"folder missing", dir.path / "missing" / "run.csv", CsvOpenFailure::kCannotOpen, ENOENT},
      {"a file on the way", dir.path / "run.csv" / "run.csv", CsvOpenFailure::kCannotOpen,
       ENOTDIR},
      {"a folder", dir.path, CsvOpenFailure::kNotRegularFile, 0},
  };
  std::ofstream(dir.path / "run.csv") << kHeader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CsvFile file;
    const CsvOpenResult opened = file.Open(c.path.string(), kHeader);
    EXPECT_EQ(opened.failure, c.failure);
    EXPECT_EQ(opened.error, c.error);
    EXPECT_FALSE(file.IsOpen());
  }
}

// A small tmpfs of its own, so the disk really fills.
class FullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=8k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << ErrorText(errno)
                   << "); the full-disk test needs root";
    }
    mounted = true;
  }
  void TearDown() override {
    if (mounted) {
      ::umount2(dir.path.c_str(), MNT_DETACH);
    }
  }

  TempDir dir;
  bool mounted = false;
};

TEST_F(FullDiskTest, AFullDiskStopsAtTheLastWholeRow) {
  const auto path = dir.path / "full.csv";
  CsvFile file;
  ASSERT_TRUE(file.Open(path.string(), kHeader));
  std::string written = kHeader;
  int error = 0;
  for (int row = 0; row < 10'000 && error == 0; ++row) {
    // Rows of different lengths, so one is cut where the room ends.
    const std::string text = kRow.substr(0, kRow.size() - 2) + std::string(row % 7, 'x') + "\r\n";
    error = file.Append(text);
    if (error == 0) {
      written += text;
    }
  }
  EXPECT_EQ(error, ENOSPC);
  EXPECT_FALSE(file.IsOpen());
  const std::string content = ReadFile(path);
  EXPECT_EQ(content, written);
  EXPECT_GT(Lines(content).size(), 50U);
}

TEST_F(FullDiskTest, AFullDiskFailsTheHeader) {
  std::ofstream(dir.path / "filler") << std::string(8192, 'x');
  CsvFile file;
  const CsvOpenResult opened = file.Open((dir.path / "new.csv").string(), kHeader);
  EXPECT_EQ(opened.failure, CsvOpenFailure::kCannotWrite);
  EXPECT_EQ(opened.error, ENOSPC);
  EXPECT_FALSE(file.IsOpen());
}

// --- A writer killed mid-run ------------------------------------------------

// Killed at many points of its run, so one kill is likely to land inside
// a row's writing if a row took more than one write.
constexpr int kKills = 40;
constexpr int kRowsBetweenKills = 97;

TEST(KilledWriter, LeavesWholeRows) {
  TempDir dir;
  for (int kill = 0; kill < kKills; ++kill) {
    const int rowsBeforeKill = 1 + kill * kRowsBetweenKills;
    SCOPED_TRACE(rowsBeforeKill);
    const auto path = dir.path / ("killed-" + std::to_string(rowsBeforeKill) + ".csv");
    std::string pathText = path.string();
    char helper[] = TREND_RECORD_HELPER_PATH;
    char* argv[] = {helper, pathText.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, helper, nullptr, nullptr, argv, environ), 0);
    // Wait until it has written that many rows, then kill it wherever it is.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::size_t lines = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string content = ReadFile(path);
      lines = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
      if (lines > static_cast<std::size_t>(rowsBeforeKill)) {
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the helper died early";
    ASSERT_GT(lines, static_cast<std::size_t>(rowsBeforeKill));

    // Each row is one write(2), which a kill cuts only where the row crosses
    // a page boundary of the file; the next recording cuts that part off.
    std::string content = ReadFile(path);
    if (content.size() >= 2 && content.substr(content.size() - 2) != "\r\n") {
      EXPECT_EQ(content.size() % static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)), 0U)
          << "a row cut elsewhere than at a page boundary";
      CsvFile again;
      const CsvOpenResult opened =
          again.Open(path.string(), CsvHeader(RecordingColumns({RegisterByMnemonic("OUTL")})));
      ASSERT_TRUE(opened);
      EXPECT_TRUE(opened.cutLastLine);
      again.Close();
      content = ReadFile(path);
    }
    const std::vector<std::string> rows = Lines(content);
    ASSERT_GE(rows.size(), 2U);
    EXPECT_EQ(rows[0] + "\r\n", CsvHeader(RecordingColumns({RegisterByMnemonic("OUTL")})));
    const std::size_t columns = Fields(rows[0]).size();
    double lastElapsed = -1.0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
      const std::vector<std::string> fields = Fields(rows[i]);
      ASSERT_EQ(fields.size(), columns) << "row " << i << ": " << rows[i];
      const double elapsed = std::stod(fields[1]);
      EXPECT_GT(elapsed, lastElapsed) << "row " << i;
      lastElapsed = elapsed;
    }
  }
}

}  // namespace
}  // namespace panel::tools
