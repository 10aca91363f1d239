/*
 * Encrypts, decrypts and re-keys with AES-256-GCM through OpenSSL, in the layout signature,
 * ciphertext, tag. The file entry points open the input, a replacement output and two unbuffered
 * TBufferedFileStreamEx objects. They then run one of the stream operations over a TBlockPipeline
 * of four blocks; the stream entry points run the same operations with one 1 MiB block. Each
 * operation passes its blocks chunk by chunk through a TCipher in place, reporting percent through
 * TProgressMeter. Guarded turns a returned code or a thrown ECryptoStreamError into FLastError, a
 * detail text and a log entry, which ErrorText and LastErrorMsg turn into messages.
 */
#include "extfiles/KofOpenSslCrypto.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "extfiles/KofBlockPipeline.h"
#include "model/KofFileStreamEx.h"
#include "platform/KofFileIO.h"
#include "support/KofDebug.h"
#include "support/KofText.h"

namespace kof {

namespace {

// Names for the log, by TOperation.
constexpr const char* kOperationNames[] = {"Encrypt", "Decrypt", "Recrypt"};

// The step a failure code stands for, as the log names it.
const char* FailedStep(int ACode) {
  // Several codes share one step name; codes not listed, such as the read, open and I/O errors,
  // are logged as Header.
  switch (ACode) {
    case ceFileHeader: return "Check Hdr";
    case ceIvLength: return "Check IV";
    case ceCipherInit: return "Init Ctx";
    case ceEncryptInit:
    case ceDecryptInit: return "Init Op";
    case ceKeyLength: return "Init Key";
    case ceKeyInit:
    case ceAadInit: return "Init Ex";
    case ceEncryptUpdate:
    case ceDecryptUpdate: return "Update";
    case ceOutputBufferSize:
    case ceInputBufferSize: return "Text Key Len";
    case ceEncryptFinal: return "Final";
    case ceGetTag: return "Tag";
    case ceSetTag: return "Tag2";
    case ceTagVerify: return "FinalEx";
    case ceWriteError:
    case ceCreateError: return "Write";
    default: return "Header";
  }
}


// The static_assert keeps this array tied to kStoredFileSignature, lowest byte first.
constexpr std::uint8_t kSignatureBytes[kStoredFileHeaderSize] = {0xFA, 0xBD, 0xEC, 0x13};
static_assert(kSignatureBytes[0] == (kStoredFileSignature & 0xFF) && kSignatureBytes[3] == kStoredFileSignature >> 24);

constexpr std::size_t kBufferStep = 0x8000;
// The work block of the stream operations, which know no buffer size.
constexpr std::size_t kStreamBlockSize = std::size_t{1} << 20;
constexpr int kStepCount = 100;
// Blocks of a file job under way at once (one read, one in the cipher, one
// written, one spare), half a buffer each: two buffers in all.
constexpr std::size_t kFileBlocks = 4;
// Without a rise in percent the callback still hears from us this often, so a
// cancel is seen and a progress window repainted on a slow share.
constexpr int kChunksPerPulse = 1025;
constexpr auto kPulseInterval = std::chrono::milliseconds(200);

using TTag = std::array<std::uint8_t, kStoredFileTagSize>;

// File tells which of the job's file names ErrorText puts in place of %s.
struct TMessage {
  int Code;
  const char* Text;
  enum TFile { None, Input, Output, Encrypted, Decrypted } File;
};

// ErrorText looks codes up here; a code without an entry is shown only as its number.
constexpr TMessage kMessages[] = {
    {ceReadError, "Read error (%s)", TMessage::Input},
    {ceWriteError, "Write error/disk full (%s)", TMessage::Output},
    {ceOpenError, "Open file error (%s)", TMessage::Input},
    {ceCreateError, "Create file error (%s)", TMessage::Output},
    {ceIOError, "I/O error (%s)", TMessage::Input},
    {ceBroken, "Broken by user", TMessage::None},
    {ceCipherInit, "Cypher initialization failed", TMessage::None},
    {ceEncryptInit, "Encrypting initialization failed (%s)", TMessage::Encrypted},
    {ceDecryptInit, "Decrypting initialization failed (%s)", TMessage::Decrypted},
    {ceIvLength, "Setting Initialization Vector length failed", TMessage::None},
    {ceKeyInit, "Key initialization failed", TMessage::None},
    {ceAadInit, "Additional authenticated data initialization failed", TMessage::None},
    {ceEncryptUpdate, "Encrypt udate failed (%s)", TMessage::Encrypted},
    {ceDecryptUpdate, "Decrypt update failed (%s)", TMessage::Decrypted},
    {ceEncryptFinal, "End of encrypting failed (%s)", TMessage::Encrypted},
    {ceOutputBufferSize, "Invalid output buffer size", TMessage::None},
    {ceInputBufferSize, "Invalid input buffer size", TMessage::None},
    {ceGetTag, "Getting Tag failed (%s)", TMessage::Encrypted},
    {ceSetTag, "Setting Tag failed (%s)", TMessage::Decrypted},
    {ceTagVerify, "Tag verify failed (%s)", TMessage::Decrypted},
    {ceKeyLength, "Invalid Key lenght", TMessage::None},
    {ceFileHeader, "Invalid file header", TMessage::None},
};

const TMessage* FindMessage(int ACode) {
  for (const TMessage& m : kMessages)
    if (m.Code == ACode) return &m;
  return nullptr;
}

std::size_t RoundUp(std::size_t AValue, std::size_t AMultiple) {
  // RoundUp(5000, 4096) gives 8192; a zero multiple leaves the value as it is, so RoundUp(5000, 0)
  // gives 5000.
  return AMultiple == 0 ? AValue : (AValue + AMultiple - 1) / AMultiple * AMultiple;
}

// A pointer OpenSSL accepts for zero bytes of additional data.
const std::uint8_t* DataOrEmpty(const SecureBytes& ABytes) {
  static const std::uint8_t kNothing = 0;
  return ABytes.empty() ? &kNothing : ABytes.data();
}

}  // namespace

// The message carries only the code; the OS error and file name travel in fields for Guarded to
// report.
ECryptoStreamError::ECryptoStreamError(int ACode, int AOsError, const std::string& AFileName)
    : EKofError("Stream error " + std::to_string(ACode)), FCode(ACode), FOsError(AOsError), FFileName(AFileName) {}

// ------------------------------------------------------------ progress of one operation

// Percent of the input written so far, told to the callback when it rises, and
// now and then without a rise.
class TProgressMeter {
 public:
  // The callback is held by reference and must outlive the meter; the last percent lives in the
  // owner's FLastPerc, where the file streams' StepProgress sees it too.
  TProgressMeter(TOpenSSLGcmCrypto& AOwner, const TCryptoStatusEvent& AStatus, std::int64_t AInputSize)
      : FOwner(AOwner), FStatus(AStatus), FInputSize(AInputSize) {}

  void Start() { Tell(0); }
  void Done() {
    // Raising the owner's percent first keeps any later report from falling below 100.
    FOwner.FLastPerc = 100;
    Tell(100);
  }
  void AfterChunk(std::int64_t AOutputPos) {
    // Percent comes from output written against the input size: 3 MiB written of an 8 MiB input
    // gives 37. An empty input counts as 100 from the first chunk.
    const int perc =
        FInputSize > 0 ? static_cast<int>(std::min<std::int64_t>(100, AOutputPos * 100 / FInputSize)) : 100;
    if (perc > FOwner.FLastPerc) {
      FOwner.FLastPerc = perc;
      Tell(perc);
    } else if (++FQuietChunks >= kChunksPerPulse || std::chrono::steady_clock::now() - FLastTold >= kPulseInterval) {
      Tell(FOwner.FLastPerc);
    }
  }

 private:
  void Tell(int APerc) {
    // Both pulse counters restart at every report, risen or not.
    FQuietChunks = 0;
    FLastTold = std::chrono::steady_clock::now();
    if (!FStatus) return;
    bool broken = false;
    FStatus(APerc, broken);
    // A stop request becomes an exception that unwinds the operation and its pipeline; Guarded
    // then sets FCopyingHasBeenInterrupted.
    if (broken) throw ECryptoStreamError(ceBroken, 0, {});
  }

  TOpenSSLGcmCrypto& FOwner;
  const TCryptoStatusEvent& FStatus;
  std::int64_t FInputSize;
  int FQuietChunks = 0;
  std::chrono::steady_clock::time_point FLastTold = std::chrono::steady_clock::now();
};

// ------------------------------------------------------------ one GCM context

class TOpenSSLGcmCrypto::TCipher {
 public:
  explicit TCipher(bool AEncrypt) : FEncrypt(AEncrypt) {}

  // The cipher is chosen first without key or IV, then the key length is checked, the IV length
  // set, the key and IV set, and the additional data fed. Returns 0 or the code of the step that
  // failed.
  int Init(const TMaterial& AKey, const TMaterial& AIv, const TMaterial& AAad) {
    FCtx.reset(EVP_CIPHER_CTX_new());
    if (!FCtx) return ceCipherInit;
    if (InitEx(EVP_aes_256_gcm(), nullptr, nullptr) != 1) return FEncrypt ? ceEncryptInit : ceDecryptInit;
    // The key must be exactly the cipher's length, 32 bytes for AES-256.
    if (EVP_CIPHER_CTX_key_length(FCtx.get()) != static_cast<int>(AKey.Bytes.size())) return ceKeyLength;
    // The IV length goes first: GCM takes any non-zero length, not only 12.
    if (EVP_CIPHER_CTX_ctrl(FCtx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(AIv.Bytes.size()), nullptr) != 1)
      return ceIvLength;
    if (InitEx(nullptr, AKey.Bytes.data(), AIv.Bytes.data()) != 1) return ceKeyInit;
    int outLen = 0;
    // A null output makes OpenSSL take these bytes as additional authenticated data; this must
    // come before any text.
    if (UpdateEx(nullptr, &outLen, DataOrEmpty(AAad.Bytes), AAad.Bytes.size()) != 1) return ceAadInit;
    return 0;
  }

  std::size_t KeyLength() const { return static_cast<std::size_t>(EVP_CIPHER_CTX_key_length(FCtx.get())); }

  // AOUT may be AIN itself: GCM works in place.
  int Update(const std::uint8_t* AIn, std::size_t AInLen, std::uint8_t* AOut, std::size_t AOutCapacity,
             std::size_t& AOutLen) {
    // Returns ceOutputBufferSize when the room at AOUT is smaller than the input plus the key
    // length, less one byte. The pipeline's slack of kCryptoKeyLength bytes lets a block's last
    // chunk pass.
    if (AOutCapacity + 1 < AInLen + KeyLength()) return ceOutputBufferSize;
    int outLen = 0;
    if (UpdateEx(AOut, &outLen, AIn, AInLen) != 1) return FEncrypt ? ceEncryptUpdate : ceDecryptUpdate;
    AOutLen = static_cast<std::size_t>(outLen);
    return 0;
  }

  int FinishEncrypt(std::uint8_t* AOut, std::size_t& AOutLen, TTag& ATag) {
    int outLen = 0;
    // GCM yields no further bytes here; the tag can only be read after this final call.
    if (EVP_EncryptFinal_ex(FCtx.get(), AOut, &outLen) != 1) return ceEncryptFinal;
    if (EVP_CIPHER_CTX_ctrl(FCtx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(ATag.size()), ATag.data()) != 1)
      return ceGetTag;
    AOutLen = static_cast<std::size_t>(outLen);
    return 0;
  }

  int FinishDecrypt(TTag& ATag, std::uint8_t* AOut, std::size_t& AOutLen) {
    // The expected tag must be set before the final call. That call fails with ceTagVerify when
    // data or tag do not match, so every byte decrypted before it is unverified.
    if (EVP_CIPHER_CTX_ctrl(FCtx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(ATag.size()), ATag.data()) != 1)
      return ceSetTag;
    int outLen = 0;
    if (EVP_DecryptFinal_ex(FCtx.get(), AOut, &outLen) != 1) return ceTagVerify;
    AOutLen = static_cast<std::size_t>(outLen);
    return 0;
  }

 private:
  int InitEx(const EVP_CIPHER* ACipher, const std::uint8_t* AKey, const std::uint8_t* AIv) {
    return FEncrypt ? EVP_EncryptInit_ex(FCtx.get(), ACipher, nullptr, AKey, AIv)
                    : EVP_DecryptInit_ex(FCtx.get(), ACipher, nullptr, AKey, AIv);
  }
  int UpdateEx(std::uint8_t* AOut, int* AOutLen, const std::uint8_t* AIn, std::size_t AInLen) {
    // OpenSSL takes int lengths; the chunk walk passes at most kCryptoChunkSize bytes at a time.
    const int inLen = static_cast<int>(AInLen);
    return FEncrypt ? EVP_EncryptUpdate(FCtx.get(), AOut, AOutLen, AIn, inLen)
                    : EVP_DecryptUpdate(FCtx.get(), AOut, AOutLen, AIn, inLen);
  }

  bool FEncrypt;
  // Freeing the context also cleanses the expanded key inside it.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> FCtx{nullptr, EVP_CIPHER_CTX_free};
};

// ------------------------------------------------------------ TBufferedFileStreamEx

TBufferedFileStreamEx::TBufferedFileStreamEx(TOpenSSLGcmCrypto* AOwner, const std::string& AFileName,
                                             std::uint32_t Mode, std::size_t BufferSize, std::size_t BufferStep,
                                             int AStepCount, TCryptoStatusEvent AStatus, std::int64_t ACopySize)
    : FOwner(AOwner), FFileName(AFileName), FStepCount(AStepCount), FStatus(std::move(AStatus)), FCopySize(ACopySize) {
  FWriter = (Mode & fmCreate) == fmCreate;
  FReader = !FWriter;
  // An output marked fmEncrypted is created as 0600, readable by its owner only; any other is
  // created as 0666.
  TOpenedFile file = FWriter ? CreateFileForWriting(AFileName, (Mode & fmEncrypted) ? 0600 : 0666)
                             : OpenFileForReading(AFileName);
  // A file that cannot be opened or created throws at once with the OS error and name, so no
  // stream exists without a valid handle.
  if (!file.Handle.Valid()) throw ECryptoStreamError(FWriter ? ceCreateError : ceOpenError, file.Error, AFileName);
  FHandle = std::move(file.Handle);
  FRemote = (Mode & fmRemoteFile) != 0;
  Setup(BufferSize, BufferStep);
}

// Wraps a handle opened elsewhere, such as the one TReplacementFile gives, rather than opening by
// name.
TBufferedFileStreamEx::TBufferedFileStreamEx(TOpenSSLGcmCrypto* AOwner, TFileHandle AHandle,
                                             const std::string& AFileName, bool AWriter, std::size_t BufferSize,
                                             std::size_t BufferStep, int AStepCount, TCryptoStatusEvent AStatus,
                                             std::int64_t ACopySize)
    : FOwner(AOwner),
      FHandle(std::move(AHandle)),
      FFileName(AFileName),
      FStepCount(AStepCount),
      FStatus(std::move(AStatus)),
      FReader(!AWriter),
      FWriter(AWriter),
      FCopySize(ACopySize) {
  Setup(BufferSize, BufferStep);
}

void TBufferedFileStreamEx::Setup(std::size_t BufferSize, std::size_t BufferStep) {
  // A handle on a network file system counts as remote even without fmRemoteFile; there, buffer
  // and step are rounded up to the preferred block size.
  FRemote = FRemote || IsOnNetworkFileSystem(FHandle.Fd());
  if (FRemote) {
    // Whole sectors (blocks) per request on a share.
    const std::size_t block = PreferredBlockSize(FHandle.Fd());
    BufferSize = RoundUp(BufferSize, block);
    BufferStep = RoundUp(BufferStep, block);
  }
  // A buffer size of 0 makes the stream unbuffered: Read and Write go straight to the file. A step
  // of 0 or larger than the buffer becomes the whole buffer.
  FBuffered = BufferSize > 0;
  FBufferSize = BufferSize;
  FBufferStep = BufferStep == 0 || BufferStep > BufferSize ? BufferSize : BufferStep;
  const std::int64_t pos = SeekFile(FHandle.Fd(), 0, SEEK_CUR);
  // FFilePos is the stream's position and FHandlePos the descriptor's. FBufStartPos to FBufEndPos
  // is the window, holding read data or, with FModified, unwritten data. All start at the handle's
  // current offset, or 0 if it cannot be told.
  FFilePos = FHandlePos = FBufStartPos = FBufEndPos = pos > 0 ? pos : 0;
}

TBufferedFileStreamEx::~TBufferedFileStreamEx() {
  try {
    // Pending writes are flushed here but a failure is lost, which is why RunFileJob flushes
    // explicitly before committing.
    FlushBuffer();
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing can report it here
  }
}

void TBufferedFileStreamEx::Fail(int ACode, int AOsError) {
  if (AOsError != 0) FLastError = AOsError;
  // What could not be written is lost with the operation; never retry it on close.
  FModified = false;
  // Emptying the window and clearing FModified before throwing keeps the destructor's flush from
  // writing the same bytes again.
  FBufStartPos = FBufEndPos = FFilePos;
  throw ECryptoStreamError(ACode, AOsError, FFileName);
}

void TBufferedFileStreamEx::StepProgress(std::int64_t AFilePos) {
  // Only streams given a copy size report. With an owner, the percent is the owner's FLastPerc, so
  // a percent already told is not told again.
  if (FCopySize <= 0) return;
  const int perc = static_cast<int>(std::min<std::int64_t>(100, AFilePos * 100 / FCopySize));
  int& last = FOwner ? FOwner->FLastPerc : FOwnLastPerc;
  if (perc <= last) return;
  last = perc;
  if (!FStatus) return;
  bool broken = false;
  FStatus(perc, broken);
  if (broken) Fail(ceBroken, 0);
}

void TBufferedFileStreamEx::PlaceHandle(std::int64_t APos) {
  // The descriptor is sought only when it stands elsewhere; FHandlePos tracks it to save system
  // calls.
  if (FHandlePos == APos) return;
  if (SeekFile(FHandle.Fd(), APos, SEEK_SET) < 0) Fail(FWriter ? ceWriteError : ceReadError, errno);
  FHandlePos = APos;
}

void TBufferedFileStreamEx::FillBuffer() {
  // The buffer is made only on first use, so an unbuffered stream never allocates one.
  if (FBuffer.size() != FBufferSize) FBuffer = TMappedBuffer(FBufferSize);
  FBufStartPos = FBufEndPos = FFilePos;
  PlaceHandle(FFilePos);
  std::size_t filled = 0;
  while (filled < FBufferSize) {
    const std::size_t step = std::min(FBufferStep, FBufferSize - filled);
    const std::int64_t n = ReadSome(FHandle.Fd(), FBuffer.data() + filled, step);
    if (n < 0) Fail(ceReadError, errno);
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    FHandlePos += n;
    FBufEndPos = FBufStartPos + static_cast<std::int64_t>(filled);
    StepProgress(FBufEndPos);
  }
}

// The default for any stream repeats Read until ACOUNT bytes arrive or a read gives nothing. AFree
// goes unused because plain reads stay inside the buffer.
std::size_t TKofStream::ReadBlock(void* ABuffer, std::size_t ACount, std::size_t /*AFree*/) {
  auto* data = static_cast<std::uint8_t*>(ABuffer);
  std::size_t got = 0;
  for (std::size_t n; got < ACount && (n = Read(data + got, ACount - got)) > 0;) got += n;
  return got;
}

std::size_t TBufferedFileStreamEx::ReadDirect(void* ABuffer, std::size_t ACount) {
  // These reads need no alignment, so the descriptor goes back to cached access first.
  UseUncached(false);
  PlaceHandle(FFilePos);
  auto* data = static_cast<std::uint8_t*>(ABuffer);
  std::size_t done = 0;
  while (done < ACount) {
    const std::int64_t n = ReadSome(FHandle.Fd(), data + done, ACount - done);
    if (n < 0) Fail(ceReadError, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    FHandlePos += n;
  }
  FFilePos = FHandlePos;
  return done;
}

std::size_t TBufferedFileStreamEx::Read(void* ABuffer, std::size_t ACount) {
  // Pending writes go out first, so the read sees them and the window can take read data.
  FlushBuffer();
  auto* data = static_cast<std::uint8_t*>(ABuffer);
  std::size_t done = 0;
  // Unbuffered streams, and reads of a buffer's size or more, copy what the window already holds
  // and read the rest straight from the file.
  if (!FBuffered || ACount >= FBufferSize) {
    // What the window already holds is not read from the file again.
    if (InWindow(FFilePos)) {
      done = std::min(ACount, static_cast<std::size_t>(FBufEndPos - FFilePos));
      std::memcpy(data, FBuffer.data() + (FFilePos - FBufStartPos), done);
      FFilePos += static_cast<std::int64_t>(done);
    }
    return done < ACount ? done + ReadDirect(data + done, ACount - done) : done;
  }
  while (done < ACount) {
    if (!InWindow(FFilePos)) {
      FillBuffer();
      // A fill that gets nothing is the end of the file; what was copied so far is returned.
      if (FBufEndPos == FBufStartPos) break;  // end of file
    }
    const std::size_t n = std::min(ACount - done, static_cast<std::size_t>(FBufEndPos - FFilePos));
    std::memcpy(data + done, FBuffer.data() + (FFilePos - FBufStartPos), n);
    done += n;
    FFilePos += static_cast<std::int64_t>(n);
  }
  return done;
}

std::size_t TBufferedFileStreamEx::ReadBlock(void* ABuffer, std::size_t ACount, std::size_t AFree) {
  // Only an unbuffered reading stream probes and reads uncached; the others use the generic loop.
  if (FBuffered || FWriter) return TKofStream::ReadBlock(ABuffer, ACount, AFree);
  auto* data = static_cast<std::uint8_t*>(ABuffer);
  // A file is mostly all in the cache or all out of it: the first block that
  // is not decides for the rest of the file.
  if (FReadWay == TReadWay::Probe) {
    // A cached read that fills the request, or reaches the file's size, is taken and the next
    // block probes again. Any other result fixes the way for the rest: an error other than EAGAIN
    // gives Cached, anything else Uncached, and the partial bytes are read again below.
    const std::int64_t cached = ReadCachedAt(FHandle.Fd(), data, ACount, FFilePos);
    if (cached >= 0 && (cached == static_cast<std::int64_t>(ACount) ||
                        FFilePos + cached >= FileSize(FHandle.Fd()).value_or(INT64_MAX))) {
      FFilePos += cached;
      return static_cast<std::size_t>(cached);
    }
    FReadWay = cached < 0 && errno != EAGAIN ? TReadWay::Cached : TReadWay::Uncached;
  }
  const std::size_t got = FReadWay == TReadWay::Uncached ? ReadUncached(data, ACount, AFree) : 0;
  // Whatever the uncached read did not deliver, all of it when it declined, is read the plain way
  // from the advanced position.
  return got < ACount ? got + ReadDirect(data + got, ACount - got) : got;
}

// The whole aligned span around the ACOUNT bytes at the position; what the
// file system refuses is left to the cached reads.
std::size_t TBufferedFileStreamEx::ReadUncached(std::uint8_t* AData, std::size_t ACount, std::size_t AFree) {
  // lead is how far the position lies past an alignment boundary. With alignment A and FFilePos at
  // 3A + 100, lead is 100. The read then starts at AData - 100 and file offset 3A, for RoundUp(100
  // + ACount, A) bytes. It needs AFree of at least 100 and AData - 100 aligned in memory, else it
  // returns 0.
  const auto lead = static_cast<std::size_t>(FFilePos % static_cast<std::int64_t>(kUncachedAlignment));
  std::uint8_t* const from = AData - std::min(lead, AFree);
  if (FRemote || FUncachedRefused || lead > AFree || reinterpret_cast<std::uintptr_t>(from) % kUncachedAlignment != 0)
    return 0;
  UseUncached(true);
  if (!FUncached) return 0;
  PlaceHandle(FFilePos - static_cast<std::int64_t>(lead));
  const std::size_t length = RoundUp(lead + ACount, kUncachedAlignment);
  std::size_t done = 0;
  while (done < length) {
    const std::int64_t n = ReadSome(FHandle.Fd(), from + done, length - done);
    // EINVAL means the file system refuses this uncached request; the stream stops trying for
    // good, and the bytes read so far are still used.
    if (n < 0 && errno == EINVAL) {
      FUncachedRefused = true;
      break;
    }
    if (n < 0) Fail(ceReadError, errno);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    FHandlePos += n;
    // A read that ends off a unit boundary can only have met the file's end, so the loop stops
    // there.
    if (done % kUncachedAlignment != 0) break;  // the end of the file
  }
  // The lead bytes lie before AData and are not counted, nor are those past ACOUNT: done = 100 +
  // ACount + 50 with lead 100 gives ACount, and done of at most lead gives 0.
  const std::size_t got = done > lead ? std::min(done - lead, ACount) : 0;
  FFilePos += static_cast<std::int64_t>(got);
  return got;
}

void TBufferedFileStreamEx::UseUncached(bool AUncached) {
  // The system is called only on a change, and uncached access is never tried again once refused.
  if (AUncached == FUncached || (AUncached && FUncachedRefused)) return;
  if (SetUncachedAccess(FHandle.Fd(), AUncached))
    FUncached = AUncached;
  else if (AUncached)
    FUncachedRefused = true;
}

void TBufferedFileStreamEx::WriteDirect(const void* ABuffer, std::size_t ACount) {
  PlaceHandle(FFilePos);
  const auto aligned = [](std::uint64_t AValue) { return AValue % kUncachedAlignment == 0; };
  // Uncached only when the buffer address, the length and the file offset are all aligned.
  UseUncached(aligned(reinterpret_cast<std::uintptr_t>(ABuffer)) && aligned(ACount) &&
              aligned(static_cast<std::uint64_t>(FFilePos)));
  bool written = WriteAll(FHandle.Fd(), ABuffer, ACount);
  // If the uncached write is refused, uncached access ends for good and the whole write is redone
  // cached from FFilePos.
  if (!written && FUncached && errno == EINVAL) {
    // Refused after all: cached writes, from where the file stands now.
    UseUncached(false);
    FUncachedRefused = true;
    written = SeekFile(FHandle.Fd(), FFilePos, SEEK_SET) == FFilePos && WriteAll(FHandle.Fd(), ABuffer, ACount);
  }
  if (!written) Fail(ceWriteError, errno);
  // Cached writes are started towards the device at once, for the reason given in FlushBuffer.
  if (!FUncached) StartWriteBack(FHandle.Fd(), FHandlePos, static_cast<std::int64_t>(ACount));
  FHandlePos += static_cast<std::int64_t>(ACount);
  FFilePos = FHandlePos;
}

void TBufferedFileStreamEx::Write(const void* ABuffer, std::size_t ACount) {
  // A window of read data would go stale under the written bytes, so it is dropped.
  if (!FModified) FBufStartPos = FBufEndPos = FFilePos;  // a read window is no longer valid
  if (!FBuffered || ACount >= FBufferSize) {
    FlushBuffer();
    WriteDirect(ABuffer, ACount);
    return;
  }
  // The buffer holds one contiguous run, so a write that does not continue it flushes it first.
  if (FModified && FFilePos != FBufEndPos) FlushBuffer();
  if (FBuffer.size() != FBufferSize) FBuffer = TMappedBuffer(FBufferSize);
  const auto* data = static_cast<const std::uint8_t*>(ABuffer);
  while (ACount > 0) {
    if (!FModified) FBufStartPos = FBufEndPos = FFilePos;
    const std::size_t used = static_cast<std::size_t>(FBufEndPos - FBufStartPos);
    const std::size_t n = std::min(ACount, FBufferSize - used);
    std::memcpy(FBuffer.data() + used, data, n);
    FModified = true;
    FBufEndPos += static_cast<std::int64_t>(n);
    FFilePos = FBufEndPos;
    data += n;
    ACount -= n;
    // A full buffer goes out at once, and the next piece starts an empty window at FFilePos.
    if (used + n == FBufferSize) FlushBuffer();
  }
}

void TBufferedFileStreamEx::FlushBuffer() {
  if (!FModified) return;
  // Buffered data is written cached in FBufferStep pieces from the window's start, each counted
  // for progress.
  UseUncached(false);
  PlaceHandle(FBufStartPos);
  const std::size_t length = static_cast<std::size_t>(FBufEndPos - FBufStartPos);
  for (std::size_t done = 0; done < length;) {
    const std::size_t step = std::min(FBufferStep, length - done);
    if (!WriteAll(FHandle.Fd(), FBuffer.data() + done, step)) Fail(ceWriteError, errno);
    done += step;
    FHandlePos += static_cast<std::int64_t>(step);
    StepProgress(FHandlePos);
  }
  // The output is synced before it takes its name; writing each buffer out
  // to the device meanwhile keeps that sync short and the dirty pages few.
  StartWriteBack(FHandle.Fd(), FBufStartPos, static_cast<std::int64_t>(length));
  FModified = false;
  FBufStartPos = FBufEndPos = FFilePos;
}

// Forgets unwritten data without writing it; the file jobs call this on failure so the destructor
// writes nothing.
void TBufferedFileStreamEx::DropBuffer() {
  FModified = false;
  FBufStartPos = FBufEndPos = FFilePos;
}

std::int64_t TBufferedFileStreamEx::Seek(std::int64_t AOffset, int AOrigin) {
  std::int64_t pos = 0;
  switch (AOrigin) {
    case SEEK_SET:
      pos = AOffset;
      break;
    case SEEK_CUR:
      pos = FFilePos + AOffset;
      break;
    case SEEK_END:
      // For SEEK_END pending data goes out first, so the file's own size is the base.
      FlushBuffer();
      pos = Size() + AOffset;
      break;
    default:
      return -1;
  }
  // A negative target returns -1 and leaves the position as it was.
  if (pos < 0) return -1;
  // Moving within a pending window, or to its end, keeps it; moving anywhere else flushes it.
  if (FModified && (pos < FBufStartPos || pos > FBufEndPos)) FlushBuffer();
  FFilePos = pos;
  return pos;
}

std::int64_t TBufferedFileStreamEx::Size() {
  const std::optional<std::int64_t> size = FileSize(FHandle.Fd());
  if (!size) Fail(ceIOError, errno);
  // Pending bytes past the file's end count in the size.
  return FModified ? std::max(*size, FBufEndPos) : *size;
}

void TBufferedFileStreamEx::SetSize(std::int64_t ANewSize) {
  // Pending data past the new size is flushed before truncating, so the truncation cuts it too.
  if (FModified && ANewSize < FBufEndPos) FlushBuffer();
  if (!TruncateFile(FHandle.Fd(), ANewSize)) Fail(ceWriteError, errno);
  // A read window reaching past the new end is dropped.
  if (!FModified && FBufEndPos > ANewSize) FBufStartPos = FBufEndPos = FFilePos;
}

// ------------------------------------------------------------ TOpenSSLGcmCrypto

struct TOpenSSLGcmCrypto::TFileJob {
  // Holds references to the caller's strings and callback, so it lives only within RunFile.
  TOperation Op;
  const std::string& Input;
  const std::string& Output;
  std::size_t BufferSize;
  const TCryptoStatusEvent& Status;
  bool Encrypted;
};

TOpenSSLGcmCrypto::TOpenSSLGcmCrypto() = default;
TOpenSSLGcmCrypto::~TOpenSSLGcmCrypto() = default;

SecureString TOpenSSLGcmCrypto::HexOf(const TMaterial& AItem) {
  // Two hex digits per byte; sodium_bin2hex gets one more byte for its terminating zero, then its
  // lowercase letters are raised: byte 0xAB gives "AB".
  SecureString hex(std::string(AItem.Bytes.size() * 2, '0'));
  sodium_bin2hex(hex.Data(), hex.Size() + 1, AItem.Bytes.data(), AItem.Bytes.size());
  for (std::size_t i = 0; i < hex.Size(); ++i)
    if (hex.Data()[i] >= 'a') hex.Data()[i] = static_cast<char>(hex.Data()[i] - 'a' + 'A');
  return hex;
}

SecureString TOpenSSLGcmCrypto::StrOf(const TMaterial& AItem) {
  return SecureString(std::string_view(reinterpret_cast<const char*>(AItem.Bytes.data()), AItem.Bytes.size()));
}

void TOpenSSLGcmCrypto::SetHex(TMaterial& AItem, std::string_view AHex) {
  // The item is reset first, so an empty text leaves it valid with no bytes. An odd length, a
  // non-hex digit or a short decode marks it Invalid with no bytes: "0A1" is invalid, "0a1B" gives
  // two bytes.
  AItem = TMaterial{};
  if (AHex.empty()) return;
  AItem.Bytes.assign(AHex.size() / 2, 0);
  std::size_t length = 0;
  AItem.Invalid = AHex.size() % 2 != 0 ||
                  sodium_hex2bin(AItem.Bytes.data(), AItem.Bytes.size(), AHex.data(), AHex.size(), nullptr, &length,
                                 nullptr) != 0 ||
                  length != AItem.Bytes.size();
  if (AItem.Invalid) AItem.Bytes.clear();
}

void TOpenSSLGcmCrypto::SetBytes(TMaterial& AItem, std::span<const std::uint8_t> ABytes) {
  AItem.Bytes.assign(ABytes.begin(), ABytes.end());
  AItem.Invalid = false;
}

void TOpenSSLGcmCrypto::ClearKeys() {
  for (auto* items : {&FKey, &FIv, &FAad})
    for (TMaterial& item : *items) item = TMaterial{};
}

bool TOpenSSLGcmCrypto::KeySetUsable(int ASet) const {
  const auto i = static_cast<std::size_t>(ASet);
  // A set is usable when its key is exactly kCryptoKeyLength bytes, its IV is not empty and none
  // of the three is Invalid; an empty AAD is allowed.
  return !FKey[i].Invalid && FKey[i].Bytes.size() == kCryptoKeyLength && !FIv[i].Invalid && !FIv[i].Bytes.empty() &&
         !FAad[i].Invalid;
}

bool TOpenSSLGcmCrypto::KeysUsable(TOperation AOp) const {
  // Re-keying needs the second set as well.
  return KeySetUsable(0) && (AOp != TOperation::Recrypt || KeySetUsable(1));
}

std::string TOpenSSLGcmCrypto::ErrorText(int ACode) const {
  const TMessage* message = FindMessage(ACode);
  // A code without a message comes out as "#" and its number.
  if (!message) return "#" + std::to_string(ACode);
  const std::string* file = nullptr;
  switch (message->File) {
    case TMessage::Input: file = &FInputFile; break;
    case TMessage::Output: file = &FOutputFile; break;
    case TMessage::Encrypted: file = &FEncryptedFile; break;
    case TMessage::Decrypted: file = &FDecryptedFile; break;
    case TMessage::None: break;
  }
  std::string text = message->Text;
  if (file) text = ReplaceAll(text, "%s", *file);
  // With FIncludedErrNo the code goes in front as "#code: ", except for a stop by the user.
  if (FIncludedErrNo && ACode != ceBroken) text = "#" + std::to_string(ACode) + ": " + text;
  return text;
}

std::string TOpenSSLGcmCrypto::LastErrorMsg() const {
  if (FLastError == 0) return {};
  std::string text = ErrorText(FLastError);
  // The OS details collected by AddErrorDetail follow after a blank line, with CR LF line ends.
  if (!FErrorMsg.empty()) text += "\r\n\r\n" + FErrorMsg;
  return text;
}

void TOpenSSLGcmCrypto::SetFileNames(TOperation AOp, const std::string& AInput, const std::string& AOutput) {
  FInputFile = FInputFilename = AInput;
  FOutputFile = FOutputFilename = AOutput;
  const bool inputIsPlain = AOp == TOperation::Encrypt;
  // Encrypt and Recrypt write the encrypted file and read the other, Decrypt the reverse; so for
  // Recrypt, FDecryptedFile names the input.
  FEncryptedFile = inputIsPlain || AOp == TOperation::Recrypt ? AOutput : AInput;
  FDecryptedFile = inputIsPlain || AOp == TOperation::Recrypt ? AInput : AOutput;
}

void TOpenSSLGcmCrypto::AddErrorDetail(const std::string& AFileName, int AOsError) {
  if (AOsError == 0) return;
  if (!FErrorMsg.empty()) FErrorMsg += "\r\n\r\n";
  // Each detail adds "name: system text", or the text alone for an empty name, after a blank line;
  // a zero OS error adds nothing.
  FErrorMsg += AFileName.empty() ? SystemErrorText(AOsError) : AFileName + ": " + SystemErrorText(AOsError);
}

// A nonzero code the work returns is kept, logged and returned as it is. A thrown stream error
// keeps its own code in FLastError, but the call returns the operation's generic init code. Any
// other exception counts as ceIOError.
int TOpenSSLGcmCrypto::Guarded(TOperation AOp, const std::function<int()>& AWork) {
  const int failed = AOp == TOperation::Encrypt ? ceEncryptInit : ceDecryptInit;
  const char* name = kOperationNames[static_cast<int>(AOp)];
  try {
    const int code = AWork();
    if (code != 0) {
      FLastError = code;
      LogErrorBlock(name, FailedStep(code), code, -1, FInputFilename);
    }
    return code;
  } catch (const ECryptoStreamError& e) {
    FLastError = e.Code();
    // A stop by the user only sets FCopyingHasBeenInterrupted; it adds no detail and no log entry.
    if (e.Code() == ceBroken) FCopyingHasBeenInterrupted = true;
    // An input that cannot be opened is told by the system text alone.
    else AddErrorDetail(e.Code() == ceOpenError ? std::string() : e.FileName(), e.OsError());
    if (e.Code() != ceBroken) LogErrorBlock(name, FailedStep(e.Code()), e.Code(), e.OsError() > 0 ? e.OsError() : -1, e.FileName());
  } catch (...) {
    FLastError = ceIOError;
    LogErrorBlock(name, "Write", ceIOError, -1, FInputFilename);
  }
  return failed;
}

int TOpenSSLGcmCrypto::RunStreams(TOperation AOp, TKofStream& AInput, TKofStream& AOutput,
                                  const TCryptoStatusEvent& AStatus) {
  FCopyingHasBeenInterrupted = false;
  FLastError = 0;
  FErrorMsg.clear();
  FLastPerc = 0;
  // Streams have no names, so each %s in the messages becomes empty.
  SetFileNames(AOp, {}, {});
  return Guarded(AOp, [&] {
    switch (AOp) {
      case TOperation::Encrypt: return EncryptStreams(AInput, AOutput, AStatus, kStreamBlockSize, 1);
      case TOperation::Decrypt: return DecryptStreams(AInput, AOutput, AStatus, kStreamBlockSize, 1);
      case TOperation::Recrypt: break;
    }
    return RecryptStreams(AInput, AOutput, AStatus, kStreamBlockSize, 1);
  });
}

int TOpenSSLGcmCrypto::RunFile(TOperation AOp, const std::string& InputFile, const std::string& OutputFile,
                               std::size_t ABufferSize, const TCryptoStatusEvent& AStatus, bool AEncrypted) {
  FCopyingHasBeenInterrupted = false;
  FLastError = 0;
  FErrorMsg.clear();
  FLastPerc = 0;
  SetFileNames(AOp, InputFile, OutputFile);
  LogEntryFormat(false, "%s \"%s\" --> \"%s\"", kOperationNames[static_cast<int>(AOp)], InputFile.c_str(),
                 OutputFile.c_str());
  // Keys are checked before any file is opened, so a bad key leaves both input and output
  // untouched.
  if (!KeysUsable(AOp)) {
    LogErrorBlock(kOperationNames[static_cast<int>(AOp)], FailedStep(ceKeyLength), ceKeyLength, -1, InputFile);
    return FLastError = ceKeyLength;
  }
  TFileJob job{AOp, InputFile, OutputFile, ABufferSize, AStatus, AEncrypted};
  return Guarded(AOp, [&] { return RunFileJob(job); });
}

int TOpenSSLGcmCrypto::RunFileJob(TFileJob& AJob) {
  const char* name = kOperationNames[static_cast<int>(AJob.Op)];
  LogEntryFormat(false, "%s: Open \"%s\"; mode = %x ", name, AJob.Input.c_str(), fmOpenRead);
  TOpenedFile in = OpenFileForReading(AJob.Input);
  if (!in.Handle.Valid()) throw ECryptoStreamError(ceOpenError, in.Error, AJob.Input);
  // The size becomes both streams' copy size for their own progress; an unknown size counts as 0,
  // and then they report none.
  const std::int64_t size = FileSize(in.Handle.Fd()).value_or(0);
  // The blocks of the job are the buffers: the streams keep none of their own
  // and read and write each block straight to its file.
  TBufferedFileStreamEx input(this, std::move(in.Handle), AJob.Input, false, 0, kBufferStep, kStepCount, AJob.Status,
                              size);
  // The output takes the target's name only once it is complete (and, when
  // decrypting, verified); until then the target keeps what it had.
  const bool privateOutput = AJob.Op == TOperation::Decrypt && AJob.Encrypted;
  LogEntryFormat(false, "%s: Create \"%s\"; mode = %x ", name, AJob.Output.c_str(),
                 fmCreate | (privateOutput ? fmEncrypted : 0));
  // The output goes to a new file that takes the target's name and MODE only at Commit.
  TReplacementFile pending(AJob.Output);
  if (!pending.Valid()) throw ECryptoStreamError(ceCreateError, pending.Error(), AJob.Output);
  TBufferedFileStreamEx output(this, pending.TakeHandle(), AJob.Output, true, 0, kBufferStep, kStepCount, AJob.Status,
                               size);
  const unsigned mode = privateOutput ? 0600 : DefaultFileMode();
  // Four blocks share twice the caller's buffer size: a BufferSize of 8 MiB gives four 4 MiB
  // blocks, which TBlockPipeline then fits to whole chunks.
  const std::size_t block = AJob.BufferSize * 2 / kFileBlocks;
  try {
    int code = 0;
    switch (AJob.Op) {
      case TOperation::Encrypt: code = EncryptStreams(input, output, AJob.Status, block, kFileBlocks); break;
      case TOperation::Decrypt: code = DecryptStreams(input, output, AJob.Status, block, kFileBlocks); break;
      case TOperation::Recrypt: code = RecryptStreams(input, output, AJob.Status, block, kFileBlocks); break;
    }
    if (code != 0) {
      // A failed operation drops unwritten data and returns without Commit, so the target keeps
      // its contents.
      output.DropBuffer();
      return code;
    }
    // Flushing before Commit makes the committed file complete, and a failing write still throws
    // before it is named.
    output.FlushBuffer();
    if (!pending.Commit(output.Handle(), mode)) throw ECryptoStreamError(ceWriteError, pending.Error(), AJob.Output);
    return 0;
  } catch (...) {
    // Dropping the buffer keeps the output stream's destructor from writing to a file that is
    // never committed.
    output.DropBuffer();
    throw;
  }
}

int TOpenSSLGcmCrypto::Encrypt(const std::string& InputFile, const std::string& OutputFile, std::size_t ABufferSize,
                               const TCryptoStatusEvent& AStatus) {
  return RunFile(TOperation::Encrypt, InputFile, OutputFile, ABufferSize, AStatus, false);
}

int TOpenSSLGcmCrypto::Encrypt(TKofStream& InputStream, TKofStream& OutputStream, const TCryptoStatusEvent& AStatus) {
  return RunStreams(TOperation::Encrypt, InputStream, OutputStream, AStatus);
}

int TOpenSSLGcmCrypto::Decrypt(const std::string& InputFile, const std::string& OutputFile, std::size_t ABufferSize,
                               const TCryptoStatusEvent& AStatus, bool AEncrypted) {
  return RunFile(TOperation::Decrypt, InputFile, OutputFile, ABufferSize, AStatus, AEncrypted);
}

int TOpenSSLGcmCrypto::Decrypt(TKofStream& InputStream, TKofStream& OutputStream, const TCryptoStatusEvent& AStatus) {
  return RunStreams(TOperation::Decrypt, InputStream, OutputStream, AStatus);
}

int TOpenSSLGcmCrypto::Recrypt(const std::string& InputFile, const std::string& OutputFile, std::size_t ABufferSize,
                               const TCryptoStatusEvent& AStatus) {
  return RunFile(TOperation::Recrypt, InputFile, OutputFile, ABufferSize, AStatus, false);
}

int TOpenSSLGcmCrypto::Recrypt(TKofStream& InputStream, TKofStream& OutputStream, const TCryptoStatusEvent& AStatus) {
  return RunStreams(TOperation::Recrypt, InputStream, OutputStream, AStatus);
}

// ------------------------------------------------------------ the three stream operations

namespace {

bool ReadSignature(TKofStream& AInput) {
  std::uint8_t header[kStoredFileHeaderSize] = {};
  // A short input, or any byte that differs from kSignatureBytes, fails the check.
  return AInput.Read(header, sizeof header) == sizeof header && std::memcmp(header, kSignatureBytes, sizeof header) == 0;
}

TBlockPipeline::TReader ReaderOf(TKofStream& AInput) {
  // The reader and writer hold the streams by reference, so the streams must outlive the pipeline;
  // the operations keep it local.
  return [&AInput](std::uint8_t* ABuffer, std::size_t ACount, std::size_t AFree) {
    return AInput.ReadBlock(ABuffer, ACount, AFree);
  };
}

TBlockPipeline::TWriter WriterOf(TKofStream& AOutput) {
  return [&AOutput](const std::uint8_t* ABuffer, std::size_t ACount) { AOutput.Write(ABuffer, ACount); };
}

// What a cipher's last step gives (nothing for GCM, at most a cipher block),
// kept apart from the blocks, which may still be on their way out.
using TFinalBytes = std::array<std::uint8_t, 64>;

// The input of a block, chunk by chunk: ASTEP(at, n, out) processes N bytes
// at AT in place and advances OUT (which starts at the block's OutStart) by
// what came out. Each chunk is logged (its end in the input: AREADTO is where
// the block's read ended) and counted for progress (AWRITTEN: the output
// written before the block).
template <class TStep>
int WalkChunks(const TBlockPipeline::TBlock& ABlock, std::int64_t AReadTo, const char* AOperation, const char* AFile,
               TProgressMeter& AMeter, std::int64_t AWritten, std::size_t& AOut, TStep AStep) {
  const std::size_t end = ABlock.Head + ABlock.Got;
  AOut = ABlock.OutStart;
  for (std::size_t at = ABlock.Head; at < end; at += kCryptoChunkSize) {
    const std::size_t n = std::min(kCryptoChunkSize, end - at);
    // The logged position is the chunk's end in the input. For a block read up to offset R with
    // Got bytes, the first chunk of N bytes is logged at R - Got + N.
    LogEntryFormat(false, "%s Text \"%s\"; pos = %llx; size = %zu", AOperation, AFile,
                   static_cast<unsigned long long>(AReadTo - static_cast<std::int64_t>(end - at - n)), n);
    if (const int code = AStep(at, n, AOut)) return code;
    // Progress counts output, meaning the bytes written before the block plus OUT, which includes
    // a first block's signature.
    AMeter.AfterChunk(AWritten + static_cast<std::int64_t>(AOut));
  }
  return 0;
}

}  // namespace

// Each block is read once, sealed where it lies and written from there, the
// signature in the first block's first bytes; so every write but the last
// starts and ends on a multiple of the block size.
int TOpenSSLGcmCrypto::EncryptStreams(TKofStream& AInput, TKofStream& AOutput, const TCryptoStatusEvent& AStatus,
                                      std::size_t ABlockSize, std::size_t ABlocks) {
  // Checked again because the stream entry points do not pass through RunFile's check.
  if (!KeySetUsable(0)) return ceKeyLength;
  TCipher cipher(true);
  const char* file = FInputFilename.c_str();
  LogEntryFormat(false, "Initialize encrypt \"%s\"", file);
  if (const int code = cipher.Init(FKey[0], FIv[0], FAad[0])) return code;
  TProgressMeter meter(*this, AStatus, AInput.Size());
  meter.Start();
  std::int64_t written = AOutput.Position(), readTo = AInput.Position();
  // The pipeline reads from the input's current position to its end (-1) and keeps the signature's
  // bytes at the front of the first block.
  TBlockPipeline blocks({ABlockSize, ABlocks, sizeof kSignatureBytes, readTo, -1}, ReaderOf(AInput),
                        WriterOf(AOutput));
  while (TBlockPipeline::TBlock* block = blocks.Next()) {
    // Only the first block has OutStart above 0, so its emitted output begins with the signature.
    if (block->OutStart > 0) std::memcpy(block->Data, kSignatureBytes, sizeof kSignatureBytes);
    readTo += static_cast<std::int64_t>(block->Got);
    std::size_t sealed = 0;
    const int code = WalkChunks(*block, readTo, "Encrypt", file, meter, written, sealed,
                                [&](std::size_t at, std::size_t n, std::size_t& out) {
                                  std::size_t outLen = 0;
                                  // GCM writes as many bytes as it reads, so the output at out,
                                  // trailing the input at at, never overtakes unread input.
                                  const int failed = cipher.Update(block->Data + at, n, block->Data + out,
                                                                   block->Room - out, outLen);
                                  out += outLen;
                                  return failed;
                                });
    // On failure the pipeline's destructor stops both threads; blocks not yet written are left
    // out.
    if (code != 0) return code;
    blocks.Emit(sealed);
    written += static_cast<std::int64_t>(sealed);
  }
  // All blocks are written before the final bytes and the tag are appended straight to the output,
  // so these come last.
  blocks.Finish();
  TTag tag{};
  TFinalBytes last{};
  LogEntryFormat(false, "Encrypt Final \"%s\"", file);
  std::size_t outLen = 0;
  // The tag of kStoredFileTagSize bytes follows the ciphertext; percent reaches 100 just before it
  // is written.
  if (const int code = cipher.FinishEncrypt(last.data(), outLen, tag)) return code;
  if (outLen > 0) AOutput.Write(last.data(), outLen);
  meter.Done();
  AOutput.Write(tag.data(), tag.size());
  return 0;
}

int TOpenSSLGcmCrypto::DecryptStreams(TKofStream& AInput, TKofStream& AOutput, const TCryptoStatusEvent& AStatus,
                                      std::size_t ABlockSize, std::size_t ABlocks) {
  return OpenStreams(AInput, AOutput, AStatus, false, ABlockSize, ABlocks);
}

int TOpenSSLGcmCrypto::RecryptStreams(TKofStream& AInput, TKofStream& AOutput, const TCryptoStatusEvent& AStatus,
                                      std::size_t ABlockSize, std::size_t ABlocks) {
  return OpenStreams(AInput, AOutput, AStatus, true, ABlockSize, ABlocks);
}

// Decrypts with set 0; when re-keying, every plain chunk is sealed again with
// set 1 where it lies, so no plain copy is ever written.
int TOpenSSLGcmCrypto::OpenStreams(TKofStream& AInput, TKofStream& AOutput, const TCryptoStatusEvent& AStatus,
                                   bool ARekey, std::size_t ABlockSize, std::size_t ABlocks) {
  // Re-keying needs the second set as well.
  if (!KeySetUsable(0) || (ARekey && !KeySetUsable(1))) return ceKeyLength;
  // The signature is read before the pipeline starts, so the pipeline's reading begins past it.
  if (!ReadSignature(AInput)) return ceFileHeader;
  TCipher opener(false), sealer(true);
  const char* file = FInputFilename.c_str();
  LogEntryFormat(false, "Initialize decrypt \"%s\"", file);
  if (const int code = opener.Init(FKey[0], FIv[0], FAad[0])) return code;
  if (ARekey)
    if (const int code = sealer.Init(FKey[1], FIv[1], FAad[1])) return code;
  const std::int64_t size = AInput.Size();
  TProgressMeter meter(*this, AStatus, size);
  meter.Start();
  std::int64_t readTo = AInput.Position();
  // The ciphertext lies between the current position and the trailing tag. In a file of S bytes
  // read past its signature, left is S - kStoredFileHeaderSize - kStoredFileTagSize. A file too
  // short for signature and tag fails here.
  const std::int64_t left = size - readTo - static_cast<std::int64_t>(kStoredFileTagSize);
  if (left < 0) return ceDecryptInit;
  std::int64_t written = AOutput.Position();
  // Only re-keying writes a signature; a plain decrypt starts its output at the block's start.
  const std::size_t head = ARekey ? sizeof kSignatureBytes : 0;
  TBlockPipeline blocks({ABlockSize, ABlocks, head, readTo, left}, ReaderOf(AInput), WriterOf(AOutput));
  while (TBlockPipeline::TBlock* block = blocks.Next()) {
    if (block->OutStart > 0) std::memcpy(block->Data, kSignatureBytes, sizeof kSignatureBytes);
    readTo += static_cast<std::int64_t>(block->Got);
    // Opens (and when re-keying seals again) N bytes at AT in place; OUT grows by what came out.
    const auto process = [&](std::size_t at, std::size_t n, std::size_t& out) {
      std::uint8_t* const data = block->Data;
      std::size_t plainLen = 0;
      // The opened text lands at out, behind ciphertext still to come; when re-keying it is sealed
      // again in the same place before the next chunk is touched.
      if (const int code = opener.Update(data + at, n, data + out, block->Room - out, plainLen)) return code;
      if (ARekey) {
        std::size_t sealedLen = 0;
        // The new seal also keeps the length, so out advances by the same count either way.
        if (const int code = sealer.Update(data + out, plainLen, data + out, block->Room - out, sealedLen))
          return code;
        plainLen = sealedLen;
      }
      out += plainLen;
      return 0;
    };
    std::size_t out = 0;
    if (const int code = WalkChunks(*block, readTo, "Decrypt", file, meter, written, out, process))
      return code;
    blocks.Emit(out);
    written += static_cast<std::int64_t>(out);
  }
  // A shorter input than it said leaves too few bytes for the tag below.
  blocks.Finish();
  TTag tag{};
  TFinalBytes last{};
  LogEntryFormat(false, "Decrypt Final \"%s\"", file);
  // A missing or short tag after the blocks fails as ceTagVerify.
  if (AInput.Read(tag.data(), tag.size()) != tag.size()) return ceTagVerify;
  std::size_t out = 0;
  // Only here is the whole input authenticated; every block written before this is unverified,
  // which is why file jobs keep the output off the target's name until Commit.
  if (const int code = opener.FinishDecrypt(tag, last.data(), out)) return code;
  // Any last opened bytes are sealed with the second set too before they are written.
  if (out > 0 && ARekey) {
    std::size_t sealedLen = 0;
    if (const int code = sealer.Update(last.data(), out, last.data(), last.size(), sealedLen)) return code;
    out = sealedLen;
  }
  if (out > 0) AOutput.Write(last.data(), out);
  // A plain decrypt ends without a tag of its own.
  if (!ARekey) {
    meter.Done();
    return 0;
  }
  // Re-keying finishes the new seal and appends its tag, so the output has the same layout as an
  // encrypted file.
  if (const int code = sealer.FinishEncrypt(last.data(), out, tag)) return code;
  if (out > 0) AOutput.Write(last.data(), out);
  meter.Done();
  AOutput.Write(tag.data(), tag.size());
  return 0;
}

}  // namespace kof
