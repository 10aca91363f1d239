// External-file container throughput, and where its time goes, in one run:
//  - `openssl speed -evp aes-256-gcm` for the session's default buffer, the
//    anchor (by CPU time, openssl's default, and by wall time, -elapsed);
//  - for each folder (the temporary folder, /dev/shm when there is one, or
//    those given with --dir): what the folder allows without the cipher, as
//    dd would measure it (whole-buffer requests, cached or uncached, each
//    write synced) and through the very path of the file jobs (the same
//    streams, blocks, threads and flags, only the cipher left out); then
//    encrypt, decrypt and re-key file to file with their peak resident memory;
//  - the cipher path without file I/O, through memory streams that copy and
//    through a stream that hands over no bytes at all (the engine alone).
// Ratios are to openssl's single-core rate, wall to wall and CPU to CPU.
// It prints figures; it judges none of them.
//
// usage: bench_extfiles [size in MiB (default 1024)] [--dir FOLDER]...
// A Linux measuring program beside the plugin: it runs openssl and reads its
// resource use with the system's own calls.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "extfiles/KofBlockPipeline.h"
#include "extfiles/KofOpenSslCrypto.h"
#include "platform/KofFileIO.h"
#include "platform/KofFolders.h"
#include "sessions/PluginKofConfiguration5.h"

namespace {

using TClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1 << 20;
constexpr std::size_t kMemorySize = 256 * kMiB;
// The file jobs' blocks: as many, of the same size.
constexpr std::size_t kJobBlocks = 4;

// Resident-set figures of this process in KiB: VmRSS now, VmHWM its peak.
long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  return -1;
}

// Starts a new peak: the kernel resets VmHWM to the current RSS.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::string LoadAverage() {
  std::ifstream load("/proc/loadavg");
  std::string one, five, fifteen;
  load >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void Die(const std::string& what) {
  std::perror(what.c_str());
  std::exit(2);
}

// 16 MiB of noise, the first word of each block numbering it, so no two blocks are alike.
class TPattern {
 public:
  TPattern() : FBlock(16 * kMiB) {
    std::mt19937_64 engine(42);
    for (std::size_t i = 0; i < FBlock.size(); i += 8) {
      const std::uint64_t word = engine();
      std::memcpy(FBlock.data() + i, &word, 8);
    }
  }
  const std::uint8_t* Block(std::size_t at) {
    std::memcpy(FBlock.data(), &at, sizeof at);
    return FBlock.data();
  }
  std::size_t Size() const { return FBlock.size(); }

 private:
  kof::TMappedBuffer FBlock;
};

// openssl's own single-core figure for one buffer size, in bytes per second.
double OpensslSpeed(std::size_t buffer, bool elapsed) {
  const std::string command = "openssl speed " + std::string(elapsed ? "-elapsed " : "") +
                              "-evp aes-256-gcm -bytes " + std::to_string(buffer) + " -seconds 3 -mr 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return 0;
  char line[512];
  double rate = 0;
  while (std::fgets(line, sizeof line, pipe)) {
    // +F:<n>:AES-256-GCM:<bytes per second>
    if (std::strncmp(line, "+F:", 3) == 0)
      if (const char* last = std::strrchr(line, ':')) rate = std::strtod(last + 1, nullptr);
  }
  pclose(pipe);
  return rate;
}

struct TAnchor {
  double Cpu = 0, Wall = 0;
};

struct TFigures {
  std::string Name;
  double Seconds = 0, CpuSeconds = 0, SystemSeconds = 0;
  long StartKiB = 0, PeakKiB = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Times WORK, which answers 0 when it did what it should.
TFigures Measure(const std::string& name, const std::function<int()>& work) {
  ResetPeak();
  TFigures f;
  f.Name = name;
  f.StartKiB = StatusKiB("VmRSS:");
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = TClock::now();
  const int code = work();
  f.Seconds = std::chrono::duration<double>(TClock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  f.SystemSeconds = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  f.CpuSeconds = Seconds(after.ru_utime) - Seconds(before.ru_utime) + f.SystemSeconds;
  f.PeakKiB = StatusKiB("VmHWM:");
  if (code != 0) {
    std::fprintf(stderr, "%s ended with %d\n", name.c_str(), code);
    std::exit(1);
  }
  return f;
}

void PrintHeader() {
  std::printf("  %-40s %7s %6s %8s %6s %7s %9s\n", "", "GB/s", "ratio", "GB/s", "ratio", "kernel", "peak RSS");
  std::printf("  %-40s %7s %6s %8s %6s %7s %9s\n", "", "wall", "", "by CPU", "", "share", "(rise)");
}

void Print(const TFigures& f, std::size_t size, const TAnchor& openssl, bool memory) {
  const double wall = static_cast<double>(size) / f.Seconds, cpu = static_cast<double>(size) / f.CpuSeconds;
  std::printf("  %-40s %7.2f %6.2f %8.2f %6.2f %6.0f%%", f.Name.c_str(), wall / 1e9, wall / openssl.Wall, cpu / 1e9,
              cpu / openssl.Cpu, 100 * f.SystemSeconds / f.CpuSeconds);
  if (!memory) std::printf(" %4ld (%+ld) MiB", f.PeakKiB / 1024, (f.PeakKiB - f.StartKiB) / 1024);
  std::printf("\n");
}

// ------------------------------------------------------------ dd-like figures

int OpenFor(const std::string& path, bool write, bool direct) {
  const int flags = (write ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY) | (direct ? O_DIRECT : 0) | O_CLOEXEC;
  return ::open(path.c_str(), flags, 0600);
}

// Whether the folder's file system takes uncached (O_DIRECT) access.
bool TakesDirect(const std::string& folder) {
  const std::string probe = folder + "/probe";
  const int fd = OpenFor(probe, true, true);
  if (fd >= 0) ::close(fd);
  ::unlink(probe.c_str());
  return fd >= 0;
}

// Writes SIZE bytes in whole-buffer requests and syncs them, as dd conv=fsync (oflag=direct).
int WriteFile(const std::string& path, std::size_t size, std::size_t buffer, bool direct, TPattern& pattern) {
  const int fd = OpenFor(path, true, direct);
  if (fd < 0) return errno;
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min({size - done, buffer, pattern.Size()});
    if (!kof::WriteAll(fd, pattern.Block(done), n)) return errno;
    done += n;
  }
  const int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

// Reads the whole file in whole-buffer requests, as dd of=/dev/null (iflag=direct).
int ReadFile(const std::string& path, std::size_t buffer, bool direct, kof::TMappedBuffer& block) {
  const int fd = OpenFor(path, false, direct);
  if (fd < 0) return errno;
  std::int64_t n = 0;
  while ((n = kof::ReadSome(fd, block.data(), buffer)) > 0) {
  }
  ::close(fd);
  return n < 0 ? errno : 0;
}

// Takes a synced file out of the file cache, so the next read comes from the device.
void Evict(const std::string& path) {
  const int fd = OpenFor(path, false, false);
  if (fd < 0) return;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// Whether a read of the file would come from the file cache, judged by a
// MiB in its middle; asked without reading, which would fill the cache.
bool InCache(const std::string& path) {
  const int fd = OpenFor(path, false, false);
  if (fd < 0) return false;
  const std::int64_t size = kof::FileSize(fd).value_or(0);
  const std::size_t length = static_cast<std::size_t>(std::min<std::int64_t>(size, kMiB));
  const off_t offset = static_cast<off_t>((size - static_cast<std::int64_t>(length)) / 2 / 4096 * 4096);
  void* map = length > 0 ? ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, offset) : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return false;
  std::vector<unsigned char> pages((length + 4095) / 4096);
  const bool cached = ::mincore(map, length, pages.data()) == 0 &&
                      std::all_of(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
  ::munmap(map, length);
  return cached;
}

// A job's name with where its input comes from.
std::string JobName(const char* job, const std::string& input) {
  return std::string(job) + (InCache(input) ? " (input cached)" : " (input from the device)");
}

// The file jobs' own path without the cipher: the same unbuffered streams,
// blocks and threads, the output renamed into place after its sync.
int JobCopy(const std::string& from, const std::string& to, std::size_t buffer) {
  kof::TOpenedFile in = kof::OpenFileForReading(from);
  if (!in.Handle.Valid()) return in.Error;
  kof::TBufferedFileStreamEx input(nullptr, std::move(in.Handle), from, false, 0, 0, 0, nullptr, 0);
  kof::TReplacementFile pending(to);
  if (!pending.Valid()) return pending.Error();
  kof::TBufferedFileStreamEx output(nullptr, pending.TakeHandle(), to, true, 0, 0, 0, nullptr, 0);
  // From offset 0 on, every block's input lies one alignment unit after its
  // start (see TBlockPipeline::TBlock), where the writer takes it.
  constexpr std::size_t head = kof::kUncachedAlignment;
  kof::TBlockPipeline blocks(
      {buffer * 2 / kJobBlocks, kJobBlocks, 0, 0, -1},
      [&](std::uint8_t* data, std::size_t count, std::size_t free) { return input.ReadBlock(data, count, free); },
      [&](const std::uint8_t* data, std::size_t count) { output.Write(data + head, count - head); });
  while (kof::TBlockPipeline::TBlock* block = blocks.Next()) {
    if (block->Head != head) return EINVAL;
    blocks.Emit(block->Got > 0 ? head + block->Got : 0);
  }
  blocks.Finish();
  return pending.Commit(output.Handle(), 0600) ? 0 : pending.Error();
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  std::vector<char> p(16 * kMiB), q(16 * kMiB);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin())) return false;
    if (x.gcount() == 0) return true;
  }
}

// ------------------------------------------------------------ memory streams

// A stream over memory that is already there (touched), so that the engine's
// rate is not the page faults of a growing output.
class TMemoryStream : public kof::TKofStream {
 public:
  TMemoryStream(std::string& data, bool full) : FData(data), FUsed(full ? data.size() : 0) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    const std::size_t n = std::min(count, FUsed - std::min(FUsed, FPos));
    std::memcpy(buffer, FData.data() + FPos, n);
    FPos += n;
    return n;
  }
  void Write(const void* buffer, std::size_t count) override {
    if (FPos + count > FData.size()) throw kof::ECryptoStreamError(kof::ceWriteError, ENOSPC, "memory");
    std::memcpy(FData.data() + FPos, buffer, count);
    FPos += count;
    FUsed = std::max(FUsed, FPos);
  }
  std::int64_t Seek(std::int64_t offset, int origin) override {
    const std::size_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? FPos : FUsed;
    FPos = base + static_cast<std::size_t>(offset);
    return static_cast<std::int64_t>(FPos);
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(FUsed); }

 private:
  std::string& FData;
  std::size_t FUsed;
  std::size_t FPos = 0;
};

// A stream of SIZE bytes that moves none: reads leave the engine's block as it
// is and writes go nowhere, so only the cipher's own work is left. The few
// bytes of a signature or tag are given, so that the engine goes its whole way;
// a tag read from here does not verify, which costs the same as one that does.
class TNullStream : public kof::TKofStream {
 public:
  explicit TNullStream(std::size_t size) : FSize(size) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    const std::size_t n = std::min(count, FSize - std::min(FSize, FPos));
    if (n <= 16) std::memcpy(buffer, "\xFA\xBD\xEC\x13\0\0\0\0\0\0\0\0\0\0\0\0", n);
    FPos += n;
    return n;
  }
  void Write(const void*, std::size_t count) override { FPos += count; }
  std::int64_t Seek(std::int64_t offset, int origin) override {
    FPos = static_cast<std::size_t>(offset) + (origin == SEEK_SET ? 0 : origin == SEEK_CUR ? FPos : FSize);
    return static_cast<std::int64_t>(FPos);
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(FSize); }

 private:
  std::size_t FSize;
  std::size_t FPos = 0;
};

void SetKeys(kof::TOpenSSLGcmCrypto& crypto) {
  crypto.SetKey(std::string(64, '7'));
  crypto.SetIv("00112233445566778899AABB");
  crypto.SetAad("FEEDFACEDEADBEEF");
  crypto.SetKey2(std::string(64, 'C'));
  crypto.SetIv2("0F1E2D3C4B5A69788796A5B4");
  crypto.SetAad2("");
}

// ------------------------------------------------------------ one folder

void FolderRun(const std::string& base, std::size_t size, std::size_t buffer, const TAnchor& openssl,
               kof::TOpenSSLGcmCrypto& crypto, TPattern& pattern) {
  std::string folder = base + "/kof-bench-extfiles-XXXXXX";
  if (!mkdtemp(folder.data())) Die(folder);
  const std::string plain = folder + "/plain", stored = folder + "/stored", back = folder + "/back",
                    rekeyed = folder + "/rekeyed", a = folder + "/a", b = folder + "/b";
  const bool direct = TakesDirect(folder);
  std::printf("\n%s, %zu MiB, buffer %zu MiB (uncached access %s):\n", base.c_str(), size / kMiB, buffer / kMiB,
              direct ? "taken" : "refused: the jobs fall back to cached writes");
  if (WriteFile(plain, size, buffer, false, pattern) != 0) Die(plain);
  kof::TMappedBuffer block(buffer);
  std::vector<TFigures> io;
  io.push_back(Measure("dd write, cached, synced", [&] { return WriteFile(a, size, buffer, false, pattern); }));
  ::unlink(a.c_str());
  if (direct) {
    io.push_back(Measure("dd write, O_DIRECT, synced", [&] { return WriteFile(b, size, buffer, true, pattern); }));
  } else if (WriteFile(b, size, buffer, false, pattern) != 0) {
    Die(b);
  }
  Evict(b);
  io.push_back(Measure("dd read, from the device", [&] { return ReadFile(b, buffer, false, block); }));
  io.push_back(Measure("dd read, from the file cache", [&] { return ReadFile(b, buffer, false, block); }));
  if (direct) io.push_back(Measure("dd read, O_DIRECT", [&] { return ReadFile(b, buffer, true, block); }));
  io.push_back(Measure("job path, no cipher, cached input", [&] { return JobCopy(plain, a, buffer); }));
  ::unlink(a.c_str());
  Evict(b);
  io.push_back(Measure("job path, no cipher, device input", [&] { return JobCopy(b, a, buffer); }));
  ::unlink(a.c_str());
  ::unlink(b.c_str());

  const long startKiB = StatusKiB("VmRSS:");
  std::vector<TFigures> jobs;
  jobs.push_back(Measure(JobName("encrypt", plain), [&] { return crypto.Encrypt(plain, stored, buffer, nullptr); }));
  jobs.push_back(
      Measure(JobName("decrypt", stored), [&] { return crypto.Decrypt(stored, back, buffer, nullptr, false); }));
  // Checked and gone, so that a folder in memory never holds more than three
  // files: here pages that were never used before cost the most to come by.
  bool same = SameFiles(plain, back);
  ::unlink(back.c_str());
  jobs.push_back(
      Measure(JobName("re-key", stored), [&] { return crypto.Recrypt(stored, rekeyed, buffer, nullptr); }));
  ::unlink(rekeyed.c_str());
  // The other case of the decrypt's input: into the cache by a read, or out of it.
  if (InCache(stored))
    Evict(stored);
  else if (ReadFile(stored, buffer, false, block) != 0)
    Die(stored);
  jobs.push_back(
      Measure(JobName("decrypt again", stored), [&] { return crypto.Decrypt(stored, back, buffer, nullptr, false); }));
  long peakKiB = 0;
  for (const TFigures& f : jobs) peakKiB = std::max(peakKiB, f.PeakKiB);
  same = same && SameFiles(plain, back);
  std::error_code ignored;
  fs::remove_all(folder, ignored);

  PrintHeader();
  std::printf("  what the folder allows without the cipher:\n");
  for (const TFigures& f : io) Print(f, size, openssl, false);
  std::printf("  the file jobs (each output synced before its rename):\n");
  for (const TFigures& f : jobs) Print(f, size, openssl, false);
  // How close each job comes to its folder: the path without the cipher, same input.
  const TFigures& cachedCopy = io[io.size() - 2];
  const TFigures& deviceCopy = io.back();
  std::printf("  wall time of the path without the cipher (same kind of input) / the job's:");
  for (const TFigures& f : jobs) {
    const bool fromDevice = f.Name.find("device") != std::string::npos;
    std::printf(" %.2f", (fromDevice ? deviceCopy : cachedCopy).Seconds / f.Seconds);
  }
  std::printf("\n");
  std::printf("  memory: RSS %ld MiB before the jobs, peak %ld MiB; bound: %zu blocks of %zu MiB = %zu MiB\n",
              startKiB / 1024, peakKiB / 1024, kJobBlocks, buffer * 2 / kJobBlocks / kMiB, 2 * buffer / kMiB);
  std::printf("  decrypted files %s the plain file\n", same ? "match" : "DIFFER from");
  if (!same) std::exit(1);
}

// ------------------------------------------------------------ without files

void MemoryRun(kof::TOpenSSLGcmCrypto& crypto, const TAnchor& openssl, TPattern& pattern) {
  std::string plain(kMemorySize, '\0'), sealed(kMemorySize + 20, '\0'), opened(kMemorySize, '\0'),
      rekeyed(kMemorySize + 20, '\0');
  for (std::size_t i = 0; i < kMemorySize; i += pattern.Size()) std::memcpy(plain.data() + i, pattern.Block(i), pattern.Size());
  std::vector<TFigures> rows;
  rows.push_back(Measure("encrypt, memory streams (copying)", [&] {
    TMemoryStream in(plain, true), out(sealed, false);
    return crypto.Encrypt(in, out, nullptr);
  }));
  rows.push_back(Measure("decrypt, memory streams (copying)", [&] {
    TMemoryStream in(sealed, true), out(opened, false);
    return crypto.Decrypt(in, out, nullptr);
  }));
  rows.push_back(Measure("re-key, memory streams (copying)", [&] {
    TMemoryStream in(sealed, true), out(rekeyed, false);
    return crypto.Recrypt(in, out, nullptr);
  }));
  // The tag of a null stream cannot verify: that failure is the expected end.
  const auto refused = [](int code) { return code == kof::ceDecryptInit || code == kof::ceTagVerify ? 0 : code; };
  rows.push_back(Measure("encrypt, zero-copy stream", [&] {
    TNullStream in(kMemorySize), out(0);
    return crypto.Encrypt(in, out, nullptr);
  }));
  rows.push_back(Measure("decrypt, zero-copy stream", [&] {
    TNullStream in(kMemorySize + 20), out(0);
    return refused(crypto.Decrypt(in, out, nullptr));
  }));
  rows.push_back(Measure("re-key, zero-copy stream", [&] {
    TNullStream in(kMemorySize + 20), out(0);
    return refused(crypto.Recrypt(in, out, nullptr));
  }));
  std::printf("\nwithout files, %zu MiB (re-keying runs the cipher twice: half of openssl is its bound):\n",
              kMemorySize / kMiB);
  PrintHeader();
  for (const TFigures& f : rows) Print(f, kMemorySize, openssl, true);
  if (opened != plain) {
    std::fprintf(stderr, "decrypted memory differs\n");
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size = 1024 * kMiB;
  std::vector<std::string> folders;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      folders.push_back(argv[++i]);
    else
      size = std::strtoul(argv[i], nullptr, 10) * kMiB;
  }
  if (folders.empty()) {
    folders.push_back(kof::TemporaryFolder());
    struct stat st {};
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0)
      folders.push_back("/dev/shm");
  }
  std::string config = kof::TemporaryFolder() + "/kof-bench-config-XXXXXX";
  if (!mkdtemp(config.data())) Die(config);
  ::setenv("KOFFRA_CONFIG_HOME", config.c_str(), 1);
  const std::size_t buffer = static_cast<std::size_t>(kof::TKofPluginConfiguration().BufferSize()) * kMiB;
  std::error_code ignored;
  fs::remove_all(config, ignored);

  std::printf("load average at the start: %s\n", LoadAverage().c_str());
  TAnchor openssl{OpensslSpeed(buffer, false), OpensslSpeed(buffer, true)};
  std::printf("openssl speed -evp aes-256-gcm -bytes %zu: %.2f GB/s by CPU time, %.2f GB/s wall (-elapsed)\n", buffer,
              openssl.Cpu / 1e9, openssl.Wall / 1e9);
  kof::TOpenSSLGcmCrypto crypto;
  SetKeys(crypto);
  TPattern pattern;
  for (const std::string& folder : folders) FolderRun(folder, size, buffer, openssl, crypto, pattern);
  MemoryRun(crypto, openssl, pattern);
  std::printf("\nload average at the end: %s\n", LoadAverage().c_str());
  return 0;
}
