#pragma once
// The blocks of one cipher job on their way from the input to the output.
// Threaded, one thread reads the next blocks and another writes the finished
// ones while the caller works on the current block in place, so that reading,
// the cipher and writing overlap; otherwise the caller's thread reads and
// writes each block itself. The reader and the writer are called from one
// thread each, never at the same time as another call of the same function.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/KofFileIO.h"

namespace kof {

class TBlockPipeline {
 public:
  // Reads up to COUNT bytes to BUFFER; fewer only at the end of the input.
  // It may overwrite the FREE bytes before BUFFER and up to
  // kUncachedAlignment bytes after its COUNT, so that a block can come in
  // aligned requests past the file cache.
  using TReader = std::function<std::size_t(std::uint8_t* ABuffer, std::size_t ACount, std::size_t AFree)>;
  // Writes all COUNT bytes or raises.
  using TWriter = std::function<void(const std::uint8_t* ABuffer, std::size_t ACount)>;

  // The work processes the input (Got bytes at Data + Head) in place into the
  // output from Data + OutStart on, never ahead of the input: the output
  // trails it by at least kUncachedAlignment bytes (or sits right on it), so
  // the input's file offset and the output's can both be aligned.
  struct TBlock {
    std::uint8_t* Data = nullptr;
    std::size_t Head = 0;      // where the input starts
    std::size_t Got = 0;       // input bytes from Head on
    std::size_t OutStart = 0;  // where the output of the input starts: after the signature in a first block
    std::size_t Room = 0;      // the block's bytes from Data on
    std::size_t Out = 0;       // what Emit writes from Data[0]
  };

  struct TOptions {
    std::size_t BlockSize = 0;    // the output of a block, rounded up to whole chunks
    std::size_t Blocks = 1;       // with more than one, threaded
    std::size_t FirstOut = 0;     // bytes the first block's output keeps before the input's (a signature)
    std::int64_t InputAt = 0;     // the input's file offset at the start
    std::int64_t Limit = -1;      // input bytes to read at most; -1: to the end
  };

  TBlockPipeline(const TOptions& AOptions, TReader AReader, TWriter AWriter);
  TBlockPipeline(const TBlockPipeline&) = delete;
  TBlockPipeline& operator=(const TBlockPipeline&) = delete;
  // Stops the threads (after the read or write under way) and waits for them.
  ~TBlockPipeline();

  std::size_t BlockSize() const { return FBlockSize; }
  // The next block of input, or nullptr after the last one. The first block
  // comes also with no input. Raises what the reader or the writer raised.
  TBlock* Next();
  // Hands the block Next gave, its first AOUT bytes, to the writer.
  void Emit(std::size_t AOut);
  // Waits until every emitted block is written. Raises what the writer raised.
  void Finish();

 private:
  std::size_t WantFor(std::size_t AIndex, std::int64_t ALeft) const;
  // Reads block AINDEX, its input from file offset AAT on, at most ALEFT bytes.
  void ReadInto(TBlock& ABlock, std::size_t AIndex, std::int64_t AAt, std::int64_t ALeft);
  void ReadLoop();
  void WriteLoop();
  // In a catch block of a thread: the exception goes to the caller's thread and both hands stop.
  void KeepFailure();
  void RethrowFailure();
  void Stop();

  std::size_t FBlockSize = 0;
  std::size_t FFirstOut = 0;
  std::int64_t FInputAt = 0;  // the reading hand's
  std::int64_t FLimit = -1;   // the reading hand's, without threads
  TReader FReader;
  TWriter FWriter;
  std::vector<TMappedBuffer> FBuffers;
  std::vector<TBlock> FBlocks;
  bool FThreaded = false;

  // Block N lies in slot N % Blocks; counts only grow, each by its own hand.
  std::mutex FLock;
  std::condition_variable FChanged;
  std::size_t FRead = 0;     // blocks the reader filled
  bool FReadEnd = false;     // the reader filled its last block
  std::size_t FTaken = 0;    // blocks Next gave out
  std::size_t FEmitted = 0;  // blocks handed to the writer
  std::size_t FWritten = 0;  // blocks written
  bool FFinishing = false;   // no more emits come
  bool FStopped = false;
  std::exception_ptr FFailure;
  std::thread FReadThread, FWriteThread;
};

}  // namespace kof
