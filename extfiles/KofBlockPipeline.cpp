/*
 * Runs a cipher job's blocks through a ring of fixed buffers. With more than one block, a read
 * thread fills slots ahead and a write thread drains the emitted ones. Meanwhile the caller takes
 * each block with Next, works on it in place, hands it back with Emit and ends with Finish. With
 * one block, Next and Emit read and write on the caller's thread. The counters FRead, FTaken,
 * FEmitted and FWritten under FLock decide which slot each hand may touch. A failure on a thread
 * is kept and raised on the caller's side.
 */
#include "extfiles/KofBlockPipeline.h"

#include <algorithm>

#include "extfiles/KofOpenSslCrypto.h"

namespace kof {

namespace {

constexpr std::size_t kChunk = kCryptoChunkSize;
// Lets a chunk at a block's end meet the cipher's output-size check in place.
constexpr std::size_t kSlack = kCryptoKeyLength;
constexpr std::size_t kMaxBlock = std::size_t{64} << 20;

constexpr std::size_t kAlign = kUncachedAlignment;
// Before the output: the trail of at least one alignment unit and the lead
// that puts the input on its file offset's alignment; after it, one unit that
// an aligned read may run over.
constexpr std::size_t kMargin = 3 * kAlign;

std::size_t WholeChunks(std::size_t ASize) {
  // Clamps into one chunk to 64 MiB, then rounds up to whole chunks: 0 gives one chunk, two and a
  // half chunks give three.
  return (std::clamp(ASize, kChunk, kMaxBlock) + kChunk - 1) / kChunk * kChunk;
}

}  // namespace

TBlockPipeline::TBlockPipeline(const TOptions& AOptions, TReader AReader, TWriter AWriter)
    : FBlockSize(WholeChunks(AOptions.BlockSize)),
      FFirstOut(AOptions.FirstOut),
      FInputAt(AOptions.InputAt),
      FLimit(AOptions.Limit),
      FReader(std::move(AReader)),
      FWriter(std::move(AWriter)),
      FThreaded(AOptions.Blocks > 1) {
  const std::size_t count = std::max<std::size_t>(1, AOptions.Blocks);
  for (std::size_t i = 0; i < count; ++i) {
    // Room records the whole span (output size, alignment margin and cipher slack), so the
    // cipher's capacity check may count all of it.
    FBuffers.emplace_back(FBlockSize + kMargin + kSlack);
    FBlocks.push_back(TBlock{FBuffers.back().data(), 0, 0, 0, FBlockSize + kMargin + kSlack, 0});
  }
  if (!FThreaded) return;
  // The threads start only once every slot exists, since ReadLoop fills slots at once.
  FReadThread = std::thread([this] { ReadLoop(); });
  try {
    FWriteThread = std::thread([this] { WriteLoop(); });
  } catch (...) {
    // The running read thread must be stopped and joined before rethrowing, since destroying a
    // joinable std::thread terminates the program.
    Stop();
    throw;
  }
}

TBlockPipeline::~TBlockPipeline() { Stop(); }

void TBlockPipeline::Stop() {
  {
    std::lock_guard lock(FLock);
    FStopped = true;
  }
  FChanged.notify_all();
  if (FReadThread.joinable()) FReadThread.join();
  if (FWriteThread.joinable()) FWriteThread.join();
}

std::size_t TBlockPipeline::WantFor(std::size_t AIndex, std::int64_t ALeft) const {
  // The first block's output keeps FirstOut bytes for the signature, so it takes that much less
  // input. A negative ALeft means no limit.
  const std::size_t room = FBlockSize - (AIndex == 0 ? FFirstOut : 0);
  return ALeft < 0 ? room : static_cast<std::size_t>(std::min<std::int64_t>(ALeft, static_cast<std::int64_t>(room)));
}

void TBlockPipeline::ReadInto(TBlock& ABlock, std::size_t AIndex, std::int64_t AAt, std::int64_t ALeft) {
  ABlock.OutStart = AIndex == 0 ? FFirstOut : 0;
  const std::size_t trail = ABlock.OutStart + kAlign;
  const std::size_t lead = static_cast<std::size_t>(AAt % static_cast<std::int64_t>(kAlign));
  // Head is at least trail and has the same remainder modulo the alignment A as the file offset.
  // With OutStart 4 and AAt a multiple of A: trail is A + 4, (0 + A - 4) % A is A - 4, so Head is
  // 2A, aligned in the block, and the output trails it by 2A - 4.
  ABlock.Head = trail + (lead + kAlign - trail % kAlign) % kAlign;
  const std::size_t want = WantFor(AIndex, ALeft);
  // Head is passed as the reader's free bytes, so an aligned read may start as far back as Data. A
  // block with nothing left to read makes no reader call.
  ABlock.Got = want > 0 ? FReader(ABlock.Data + ABlock.Head, want, ABlock.Head) : 0;
}

void TBlockPipeline::RethrowFailure() {
  if (FFailure) std::rethrow_exception(FFailure);
}

// ------------------------------------------------------------ the threads

void TBlockPipeline::KeepFailure() {
  {
    std::lock_guard lock(FLock);
    FFailure = std::current_exception();
    FReadEnd = true;
    FStopped = true;
  }
  FChanged.notify_all();
}

void TBlockPipeline::ReadLoop() {
  std::int64_t left = FLimit;
  for (std::size_t n = 0;; ++n) {
    {
      std::unique_lock lock(FLock);
      // Block n goes into slot n % size, which is free only once block n - size is written; with
      // four slots, block 5 waits until FWritten reaches 2.
      FChanged.wait(lock, [&] { return FStopped || n - FWritten < FBlocks.size(); });
      if (FStopped) return;
    }
    TBlock& block = FBlocks[n % FBlocks.size()];
    const std::size_t want = WantFor(n, left);
    try {
      ReadInto(block, n, FInputAt, left);
    } catch (...) {
      KeepFailure();
      return;
    }
    const std::size_t got = block.Got;
    FInputAt += static_cast<std::int64_t>(got);
    if (left >= 0) left -= static_cast<std::int64_t>(got);
    // A short read or an exhausted limit makes this the last block.
    const bool last = got < want || left == 0;
    {
      std::lock_guard lock(FLock);
      // The first block counts even when empty, so Next gives at least one block; a later empty
      // block is never handed out.
      if (n == 0 || got > 0) FRead = n + 1;
      FReadEnd = last;
    }
    FChanged.notify_all();
    if (last) return;
  }
}

void TBlockPipeline::WriteLoop() {
  for (;;) {
    std::size_t n = 0;
    {
      std::unique_lock lock(FLock);
      FChanged.wait(lock, [&] { return FStopped || FWritten < FEmitted || FFinishing; });
      // The loop ends on a stop, or once finishing was asked for and every emitted block is
      // written.
      if (FStopped || FWritten == FEmitted) return;
      n = FWritten;
    }
    const TBlock& block = FBlocks[n % FBlocks.size()];
    try {
      // The write runs without the lock; the slot cannot be refilled until FWritten has passed it.
      if (block.Out > 0) FWriter(block.Data, block.Out);
    } catch (...) {
      KeepFailure();
      return;
    }
    {
      std::lock_guard lock(FLock);
      ++FWritten;
    }
    FChanged.notify_all();
  }
}

// ------------------------------------------------------------ the caller's hand

TBlockPipeline::TBlock* TBlockPipeline::Next() {
  if (!FThreaded) {
    if (FReadEnd) return nullptr;
    TBlock& block = FBlocks[0];
    const std::size_t want = WantFor(FTaken, FLimit);
    ReadInto(block, FTaken, FInputAt, FLimit);
    FInputAt += static_cast<std::int64_t>(block.Got);
    if (FLimit >= 0) FLimit -= static_cast<std::int64_t>(block.Got);
    FReadEnd = block.Got < want || FLimit == 0;
    // Same rule as the threaded reader: only the first block may come empty.
    if (FTaken > 0 && block.Got == 0) return nullptr;
    ++FTaken;
    return &block;
  }
  std::unique_lock lock(FLock);
  // KeepFailure also sets FReadEnd, so the wait wakes on failure, and the failure is raised before
  // the end test.
  FChanged.wait(lock, [&] { return FFailure || FTaken < FRead || FReadEnd; });
  RethrowFailure();
  if (FTaken == FRead) return nullptr;
  return &FBlocks[FTaken++ % FBlocks.size()];
}

void TBlockPipeline::Emit(std::size_t AOut) {
  // Emit must follow each Next once and in order, so the FEmitted slot is the block the caller
  // just processed.
  TBlock& block = FBlocks[FEmitted % FBlocks.size()];
  if (!FThreaded) {
    ++FEmitted;
    if (AOut > 0) FWriter(block.Data, AOut);
    return;
  }
  {
    std::lock_guard lock(FLock);
    // A failure on either thread surfaces at the caller's next Emit.
    RethrowFailure();
    block.Out = AOut;
    ++FEmitted;
  }
  FChanged.notify_all();
}

void TBlockPipeline::Finish() {
  if (!FThreaded) return;
  {
    std::lock_guard lock(FLock);
    FFinishing = true;
  }
  FChanged.notify_all();
  if (FWriteThread.joinable()) FWriteThread.join();
  // Stop joins the read thread, which has ended or is waiting for a slot.
  Stop();
  RethrowFailure();
}

}  // namespace kof
