// Saving a file whole, watched at the system calls: the temporary file is
// synced to the disk before it is renamed over the target, and bytes that
// read back otherwise than they were written are never reported as saved.
// This program's fsync, rename and read come here first; the test records
// or spoils those of the files it watches, then the system's own run.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "files/whole_file.h"

namespace {

std::mutex watchLock;
std::string watchedFolder;              // calls on files in it are recorded
std::vector<std::string> calls;         // "fsync NAME", "rename FROM TO"
std::atomic<bool> spoilReadBack{false};  // reads of a temporary file come back changed

std::string PathOf(int fd) {
  char target[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// The name of `path` when it lies in the watched folder (or is it);
// empty otherwise.
std::string Watched(const std::string& path) {
  const std::scoped_lock locked(watchLock);
  if (watchedFolder.empty() || path.rfind(watchedFolder, 0) != 0) {
    return {};
  }
  const std::string rest = path.substr(watchedFolder.size());
  return rest.empty() ? std::string(".") : rest.substr(1);
}

void Record(std::string call) {
  const std::scoped_lock locked(watchLock);
  calls.push_back(std::move(call));
}

template <typename Function>
Function System(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto system = System<int (*)(int)>("fsync");
  if (const std::string name = Watched(PathOf(fd)); !name.empty()) {
    Record("fsync " + name);
  }
  return system(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto system = System<int (*)(const char*, const char*)>("rename");
  if (const std::string name = Watched(to); !name.empty()) {
    Record("rename " + Watched(from) + " " + name);
  }
  return system(from, to);
}

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const auto system = System<ssize_t (*)(int, void*, size_t)>("read");
  const ssize_t got = system(fd, buffer, count);
  if (got > 0 && spoilReadBack.load()) {
    const std::string name = Watched(PathOf(fd));
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
      static_cast<char*>(buffer)[0] ^= 0x20;  // what the disk gave back is not what was written
    }
  }
  return got;
}

namespace panel::files {
namespace {

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    const std::scoped_lock locked(watchLock);
    watchedFolder = QDir(dir.path()).canonicalPath().toStdString();
    calls.clear();
  }
  void TearDown() override {
    spoilReadBack = false;
    const std::scoped_lock locked(watchLock);
    watchedFolder.clear();
  }
  std::vector<std::string> Calls() {
    const std::scoped_lock locked(watchLock);
    return calls;
  }
  QByteArray Content(const QString& name) const {
    QFile file(dir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
  }
  QStringList Entries() const {
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  }

  QTemporaryDir dir;
};

// The temporary file reaches the disk before it takes the target's name,
// and the folder's new entry after: a power cut at any moment leaves the
// last good file or the new one, never an empty one.
TEST_F(WholeFile, IsSyncedBeforeItTakesTheTargetsName) {
  const QString target = dir.filePath(QStringLiteral("boiler-3.txt"));
  ASSERT_TRUE(SaveWhole(target, "old\n").Ok());
  calls.clear();
  ASSERT_TRUE(SaveWhole(target, "new set\n").Ok());
  const std::vector<std::string> seen = Calls();
  ASSERT_EQ(seen.size(), 3U);
  const std::string temporary = seen[0].substr(std::string("fsync ").size());
  EXPECT_EQ(seen[0].rfind("fsync boiler-3.txt.", 0), 0U) << seen[0];
  EXPECT_EQ(seen[1], "rename " + temporary + " boiler-3.txt");
  EXPECT_EQ(seen[2], "fsync .");
  EXPECT_EQ(Content(QStringLiteral("boiler-3.txt")), "new set\n");
}

// Bytes that read back otherwise than they were written: nothing is
// saved, the earlier file stays, the temporary file is gone, and the
// cause is named.
TEST_F(WholeFile, BytesThatReadBackOtherwiseAreNotSaved) {
  const QString target = dir.filePath(QStringLiteral("boiler-3.txt"));
  ASSERT_TRUE(SaveWhole(target, "old\n").Ok());
  spoilReadBack = true;
  const FileResult result = SaveWhole(target, "new set\n");
  spoilReadBack = false;
  EXPECT_EQ(result.failure, FileResult::Failure::kReadBackDiffers);
  EXPECT_FALSE(result.Cause().isEmpty());
  EXPECT_EQ(Content(QStringLiteral("boiler-3.txt")), "old\n");
  EXPECT_EQ(Entries(), QStringList{QStringLiteral("boiler-3.txt")});
}

// What may be written to is decided before anything is read or written:
// a regular file or nothing yet; anything else is refused by its kind.
TEST_F(WholeFile, OnlyARegularFileOrANewNameIsATarget) {
  const QString fifo = dir.filePath(QStringLiteral("fifo"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = dir.filePath(QStringLiteral("folder"));
  ASSERT_TRUE(QDir().mkdir(folder));
  const QString regular = dir.filePath(QStringLiteral("regular"));
  ASSERT_TRUE(SaveWhole(regular, "x").Ok());
  const struct {
    QString path;
    bool taken;
    PathKind kind;
  } rows[] = {
      {regular, true, PathKind::kRegular},
      {dir.filePath(QStringLiteral("new")), true, PathKind::kMissing},
      {fifo, false, PathKind::kFifo},
      {folder, false, PathKind::kDirectory},
      {QStringLiteral("/dev/null"), false, PathKind::kDevice},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.toStdString());
    const FileResult check = CheckWriteTarget(row.path);
    EXPECT_EQ(check.Ok(), row.taken);
    EXPECT_EQ(check.kind, row.kind);
  }
}

}  // namespace
}  // namespace panel::files
