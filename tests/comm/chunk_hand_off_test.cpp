// The hand-off between the serial thread and the window thread, without a
// device: one chunk waits at most, joined or replaced, and the window
// thread is told once per wait.

#include <gtest/gtest.h>

#include <QList>

#include "comm/chunk_hand_off.h"

namespace panel::comm {
namespace {

QByteArray Bytes(qsizetype count, char fill) {
  return QByteArray(count, fill);
}

TEST(ChunkHandOff, TellsOncePerWaitAndGivesTheChunkAsItCame) {
  ChunkHandOff handOff(4096);
  // Put returns true only when its bytes begin a new wait, as these 45 do in an empty hand-off.
  EXPECT_TRUE(handOff.Put(Bytes(45, 'a')));
  const ChunkHandOff::Taken taken = handOff.Take();
  EXPECT_EQ(taken.chunk, Bytes(45, 'a'));
  EXPECT_EQ(taken.droppedChunks, 0U);
  EXPECT_TRUE(handOff.Put(Bytes(8, 'b'))) << "taken: the next chunk is told again";
  EXPECT_FALSE(handOff.Put(Bytes(8, 'c'))) << "still waiting: told already";
  EXPECT_EQ(handOff.Take().chunk, Bytes(8, 'b') + Bytes(8, 'c'));
  EXPECT_TRUE(handOff.Take().chunk.isEmpty());
  // The Take before this left nothing waiting, so a chunk with bytes would return true here; the
  // false comes from its being empty.
  EXPECT_FALSE(handOff.Put({})) << "an empty chunk is nothing to tell";
}

TEST(ChunkHandOff, JoinsUpToTheLimitThenDropsWhatWaitedAndCountsIt) {
  const struct {
    const char* name;
    QList<qsizetype> puts;
    qsizetype taken;
    // A joined chunk counts once when dropped, however many puts built it: in the last row 1000 +
    // 1000 wait as one, 3000 more would make 5000, over 4096, so 2000 bytes go as one chunk and
    // 3000 + 500 remain.
    std::uint32_t droppedChunks;
    std::uint32_t droppedBytes;
  } rows[] = {
      {"fits exactly", {4000, 96}, 4096, 0, 0},
      {"one byte over", {4000, 97}, 97, 1, 4000},
      {"a flood of full chunks", {4096, 4096, 4096, 4096}, 4096, 3, 3 * 4096},
      {"joined, dropped, joined", {1000, 1000, 3000, 500}, 3500, 1, 2000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ChunkHandOff handOff(4096);
    // Each put gets its own letter, so a byte taken shows which put it came from.
    char fill = 'a';
    for (const qsizetype size : row.puts) {
      handOff.Put(Bytes(size, fill++));
    }
    const ChunkHandOff::Taken taken = handOff.Take();
    EXPECT_EQ(taken.chunk.size(), row.taken);
    EXPECT_EQ(taken.droppedChunks, row.droppedChunks);
    EXPECT_EQ(taken.droppedBytes, row.droppedBytes);
    // The loop leaves fill one past the last put's letter.
    EXPECT_EQ(taken.chunk.back(), fill - 1) << "the newest bytes are kept";
    const ChunkHandOff::Taken again = handOff.Take();
    EXPECT_EQ(again.droppedChunks, 0U) << "the count starts again after each take";
  }
}

}  // namespace
}  // namespace panel::comm
