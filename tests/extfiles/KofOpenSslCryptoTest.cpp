/*
 * Tests the AES-256-GCM container crypto against raw OpenSSL EVP calls and published vectors. A
 * stored container is kSignature, then the ciphertext, then a 16-byte tag, so it is 20 bytes
 * longer than the text. SealWithEvp and OpenWithEvp build and open that layout without
 * TOpenSSLGcmCrypto and serve as the reference. Stream tests use TMemoryStream, while file tests
 * run in a per-test folder. They check that failures, cancels and bad input leave no partial
 * output or temporary file and that an existing target keeps its content. A final test checks
 * TBufferedFileStreamEx against a string model.
 */
#include "extfiles/KofOpenSslCrypto.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/KofFileIO.h"
#include "tests/platform/KofTestConfigHome.h"

namespace kof {
namespace {

using test::ReadBytes;
using test::WriteBytes;

// Reads two digits at a time, so a trailing odd digit is dropped: "abc" gives the single byte
// 0xAB.
std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

// Upper-case digits, high nibble first: byte 0x3C gives "3C". Iterating as unsigned char keeps
// bytes above 127 from shifting in sign bits.
std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// Deterministic for a seed, so a test can rebuild the same key, IV or text from its seed alone;
// each byte is the low eight bits of one engine output.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(engine());
  return bytes;
}

// Prefix of every stored container; OpenWithEvp compares the first four stored bytes against it.
const std::string kSignature("\xFA\xBD\xEC\x13", 4);

// The next read of the file comes from the device, where the system lets us say so.
void DropFromFileCache(const std::string& path) {
#ifndef _WIN32
  // fsync first, because POSIX_FADV_DONTNEED drops only clean pages; offset and length 0 cover the
  // whole file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ::fsync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
#else
  (void)path;
#endif
}

// The container made the independent way: one raw EVP pass over the whole text.
std::string SealWithEvp(const std::string& key, const std::string& iv, const std::string& aad, const std::string& plain) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // GCM adds no padding, so the ciphertext is as long as the text, and the 16 extra bytes hold the
  // tag written after it.
  std::string out(plain.size() + 16, '\0');
  int len = 0, total = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr), 1);
  // The IV length is set before key and IV are given, which lets IVs other than 12 bytes be used.
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr), 1);
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(iv)), 1);
  // AAD goes in with a null output buffer: it is authenticated but produces no ciphertext.
  if (!aad.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), nullptr, &len, u(aad), static_cast<int>(aad.size())), 1);
  }
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  len = 0;
  if (!plain.empty()) {
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), o, &len, u(plain), static_cast<int>(plain.size())), 1);
  }
  total = len;
  // Final emits no bytes in GCM but must run before the tag can be fetched.
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), o + total, &len), 1);
  total += len;
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, o + total), 1);
  return kSignature + out;
}

// Opens a container the raw EVP way; nothing when the tag does not verify.
std::optional<std::string> OpenWithEvp(const std::string& key, const std::string& iv, const std::string& aad,
                                       const std::string& stored) {
  // 20 bytes is the smallest container, the signature and tag around an empty ciphertext.
  if (stored.size() < 20 || stored.compare(0, 4, kSignature) != 0) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // The ciphertext is whatever lies between the 4-byte signature and the 16-byte tag.
  const std::string data = stored.substr(4, stored.size() - 20);
  std::string tag = stored.substr(stored.size() - 16);
  std::string plain(data.size() + 16, '\0');
  int len = 0, total = 0;
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(iv.size()), nullptr);
  EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, u(key), u(iv));
  if (!aad.empty()) EVP_DecryptUpdate(ctx.get(), nullptr, &len, u(aad), static_cast<int>(aad.size()));
  auto* p = reinterpret_cast<unsigned char*>(plain.data());
  len = 0;
  if (!data.empty()) EVP_DecryptUpdate(ctx.get(), p, &len, u(data), static_cast<int>(data.size()));
  total = len;
  // The expected tag is set before Final, which returns a value other than 1 when it does not
  // match.
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  if (EVP_DecryptFinal_ex(ctx.get(), p + total, &len) != 1) return std::nullopt;
  // total + len is the count of decrypted bytes, which trims the 16 spare bytes of the buffer.
  plain.resize(static_cast<std::size_t>(total + len));
  return plain;
}

// An in-memory stream; FailWritesAfter simulates a full disk.
class TMemoryStream : public TKofStream {
 public:
  explicit TMemoryStream(std::string data = {}) : FData(std::move(data)) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    // Reads nothing once the position is at or past the end; the inner min keeps the subtraction
    // from wrapping after a seek beyond the data.
    const std::size_t n = std::min(count, FData.size() - std::min(FData.size(), FPos));
    std::memcpy(buffer, FData.data() + FPos, n);
    FPos += n;
    return n;
  }
  void Write(const void* buffer, std::size_t count) override {
    // Throws before copying anything once the write would end past FFailWritesAfter, so the data
    // stops at that boundary.
    if (FPos + count > FFailWritesAfter) throw ECryptoStreamError(ceWriteError, ENOSPC, "memory");
    // A write starting past the end zero-fills the gap, since resize pads with '\0'.
    if (FData.size() < FPos + count) FData.resize(FPos + count);
    std::memcpy(FData.data() + FPos, buffer, count);
    FPos += count;
  }
  std::int64_t Seek(std::int64_t offset, int origin) override {
    // Any origin other than SEEK_SET or SEEK_CUR counts from the data size.
    const std::int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? static_cast<std::int64_t>(FPos)
                                                                          : static_cast<std::int64_t>(FData.size());
    FPos = static_cast<std::size_t>(base + offset);
    return static_cast<std::int64_t>(FPos);
  }
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  const std::string& Data() const { return FData; }
  // SIZE_MAX means writes never fail.
  std::size_t FFailWritesAfter = SIZE_MAX;

 private:
  std::string FData;
  std::size_t FPos = 0;
};

// One case in hex; empty strings stand for empty AAD, text or ciphertext.
struct TVector {
  const char* Name;
  const char* Key;
  const char* Iv;
  const char* Aad;
  const char* Plain;
  const char* Cipher;
  const char* Tag;
};

constexpr const char* kKey15 = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";
constexpr const char* kPlain16 =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
    "ba637b39";

// AES-256 cases of the published GCM test vectors (McGrew and Viega, cases 13 to 18).
const TVector kVectors[] = {
    {"13-empty", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14-one-block", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"16-aad", kKey15, "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2", kPlain16,
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
     "0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
    {"17-short-iv", kKey15, "cafebabefacedbad", "feedfacedeadbeeffeedfacedeadbeefabaddad2", kPlain16,
     "c3762df1ca787d32ae47c13bf19844cbaf1ae14d0b976afac52ff7d79bba9de0feb582d33934a4f0954cc2363bc73f7862ac430e64abe4"
     "99f47c9b1f",
     "3a337dbf46a792c45e454913fe2ea8f2"},
    {"18-long-iv", kKey15,
     "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a"
     "57a637b39b",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2", kPlain16,
     "5a8def2f0c9e53f1f75d7853659e2a20eeb2b22aafde6419a058ab4f6f746bf40fc0c3b780f244452da3ebf1c5d82cdea2418997200ef8"
     "2e44ae7e3f",
     "a44a8266ee1c8eb0c8b5d4cf5ae9f19a"},
};

TEST(KofOpenSslCrypto, PublishedVectorsInTheStoredLayout) {
  for (const TVector& v : kVectors) {
    SCOPED_TRACE(v.Name);
    // The expected stored form wraps the vector's ciphertext and tag in the container layout.
    const std::string stored = kSignature + FromHex(v.Cipher) + FromHex(v.Tag);
    TOpenSSLGcmCrypto crypto;
    // Key, IV and AAD are passed as hex text, as the vectors hold them.
    crypto.SetKey(v.Key);
    crypto.SetIv(v.Iv);
    crypto.SetAad(v.Aad);

    TMemoryStream plainIn(FromHex(v.Plain)), sealed;
    ASSERT_EQ(crypto.Encrypt(plainIn, sealed, nullptr), 0) << crypto.LastErrorMsg();
    // Comparing hex gives readable failure output.
    EXPECT_EQ(ToHex(sealed.Data()), ToHex(stored));

    TMemoryStream storedIn(stored), opened;
    ASSERT_EQ(crypto.Decrypt(storedIn, opened, nullptr), 0) << crypto.LastErrorMsg();
    EXPECT_EQ(ToHex(opened.Data()), ToHex(FromHex(v.Plain)));
  }
}

class CryptoFileTest : public test::TConfigHomeTest {
 protected:
  // Each test gets its own files folder under the test root, so Names sees only what the test
  // made; set 0 is loaded as the primary key material.
  void SetUp() override {
    TConfigHomeTest::SetUp();
    FRoot = Root() + "/files";
    std::filesystem::create_directory(FRoot);
    SetKeys(FCrypto, 0);
  }

  // Two distinct sets of key material: IV lengths 12 and 16, AAD given and empty.
  static void SetKeys(TOpenSSLGcmCrypto& crypto, int set) {
    if (set == 0) {
      crypto.SetKey(ToHex(Key(0)));
      crypto.SetIv(ToHex(Iv(0)));
      crypto.SetAad(ToHex(Aad(0)));
    } else {
      crypto.SetKey2(ToHex(Key(1)));
      crypto.SetIv2(ToHex(Iv(1)));
      crypto.SetAad2(ToHex(Aad(1)));
    }
  }
  // Seeds differ per set and per kind, so the two sets use distinct bytes, while the same set
  // always rebuilds the same key, IV or AAD.
  static std::string Key(int set) { return RandomBytes(32, 100 + set); }
  static std::string Iv(int set) { return RandomBytes(set == 0 ? 12 : 16, 200 + set); }
  // Set 1 has no AAD, so the path that feeds none to GCM is covered.
  static std::string Aad(int set) { return set == 0 ? RandomBytes(40, 300) : std::string(); }

  std::string Path(const std::string& name) const { return FRoot + "/" + name; }
  // Everything in the folder, so a leftover temporary file shows.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FRoot)) names.push_back(entry.path().filename());
    // Sorted, since directory order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string FRoot;
  TOpenSSLGcmCrypto FCrypto;
  // 64 KiB; tests treat half of it as one block.
  static constexpr std::size_t kBuffer = 64 * 1024;
};

// 100,000 bytes: several 32 KiB chunks and a part one, more than one buffer.
TEST_F(CryptoFileTest, FilesMatchTheIndependentPathBothWays) {
  const std::string plain = RandomBytes(100000, 1);
  WriteBytes(Path("plain"), plain);
  // The file encrypt must give, byte for byte, what the single raw EVP pass gives.
  ASSERT_EQ(FCrypto.Encrypt(Path("plain"), Path("ours"), kBuffer, nullptr), 0) << FCrypto.LastErrorMsg();
  const std::string reference = SealWithEvp(Key(0), Iv(0), Aad(0), plain);
  EXPECT_EQ(ReadBytes(Path("ours")), reference);

  WriteBytes(Path("theirs"), reference);
  // With false as the last argument the output gets the default file mode rather than 0600, as
  // PlainOutputModes shows.
  ASSERT_EQ(FCrypto.Decrypt(Path("theirs"), Path("back"), kBuffer, nullptr, false), 0) << FCrypto.LastErrorMsg();
  EXPECT_EQ(ReadBytes(Path("back")), plain);
  // Neither direction leaves a temporary file.
  EXPECT_EQ(Names(), (std::vector<std::string>{"back", "ours", "plain", "theirs"}));
}

TEST_F(CryptoFileTest, RecryptedFileOpensWithTheNewKeyOnly) {
  const std::string plain = RandomBytes(70000, 2);
  WriteBytes(Path("old"), SealWithEvp(Key(0), Iv(0), Aad(0), plain));
  // Recrypt opens with set 0 and seals with set 1, so its output must equal a fresh seal under set
  // 1.
  SetKeys(FCrypto, 1);
  ASSERT_EQ(FCrypto.Recrypt(Path("old"), Path("new"), kBuffer, nullptr), 0) << FCrypto.LastErrorMsg();
  const std::string rekeyed = ReadBytes(Path("new"));
  EXPECT_EQ(rekeyed, SealWithEvp(Key(1), Iv(1), Aad(1), plain));
  EXPECT_EQ(OpenWithEvp(Key(0), Iv(0), Aad(0), rekeyed), std::nullopt);
  // Only the IV changes: still a different file.
  TOpenSSLGcmCrypto ivOnly;
  SetKeys(ivOnly, 0);
  ivOnly.SetKey2(ToHex(Key(0)));
  ivOnly.SetIv2(ToHex(Iv(1)));
  ivOnly.SetAad2(ToHex(Aad(0)));
  // Key and AAD stay those of set 0, so the old and new containers differ only by IV.
  ASSERT_EQ(ivOnly.Recrypt(Path("old"), Path("iv"), kBuffer, nullptr), 0);
  EXPECT_EQ(OpenWithEvp(Key(0), Iv(1), Aad(0), ReadBytes(Path("iv"))), plain);
  EXPECT_EQ(OpenWithEvp(Key(0), Iv(0), Aad(0), ReadBytes(Path("iv"))), std::nullopt);
}

TEST_F(CryptoFileTest, SizesOfStoredFiles) {
  // Sizes cover empty, short, exactly one chunk and just over three buffers.
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, kCryptoChunkSize, 3 * kBuffer + 1}) {
    SCOPED_TRACE(size);
    WriteBytes(Path("plain"), RandomBytes(size, 3));
    ASSERT_EQ(FCrypto.Encrypt(Path("plain"), Path("stored"), kBuffer, nullptr), 0);
    const auto stored = FileSizeOf(Path("stored"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, static_cast<std::int64_t>(size + 20));
    // PlainSizeOfStoredFile subtracts the 20 bytes of framing, e.g. 120 stored bytes give 100.
    EXPECT_EQ(PlainSizeOfStoredFile(*stored), static_cast<std::int64_t>(size));
    ASSERT_EQ(FCrypto.Decrypt(Path("stored"), Path("back"), kBuffer, nullptr, false), 0);
    EXPECT_EQ(ReadBytes(Path("back")), ReadBytes(Path("plain")));
  }
  // A container with no text and a 19-byte file both give 0 rather than a negative size.
  EXPECT_EQ(PlainSizeOfStoredFile(20), 0);
  EXPECT_EQ(PlainSizeOfStoredFile(19), 0);
}

// Inputs the file cache holds and inputs it does not (read past it in
// aligned requests where the file system allows), at sizes around the
// alignment unit, the signature's offset and the blocks of a job.
TEST_F(CryptoFileTest, InputsInAndOutOfTheFileCache) {
  // Set 1 is loaded so Recrypt has its target keys; Encrypt and Decrypt still use set 0.
  SetKeys(FCrypto, 1);
  const std::size_t block = kBuffer / 2;
  // For example, 4092 text bytes after the 4-byte signature end exactly at 4096, and block - 4
  // ends the ciphertext exactly at one block.
  const std::size_t sizes[] = {0, 1, 4091, 4092, 4096, 4097, block - 4, block, block + 12, 3 * block + 5000, 200001};
  for (bool evicted : {false, true}) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE(std::to_string(size) + (evicted ? " evicted" : " cached"));
      const std::string plain = RandomBytes(size, 9);
      // Writes an input and, in the evicted pass, drops it from the cache before use.
      const auto input = [&](const std::string& name, const std::string& content) {
        WriteBytes(Path(name), content);
        if (evicted) DropFromFileCache(Path(name));
        return Path(name);
      };
      ASSERT_EQ(FCrypto.Encrypt(input("plain", plain), Path("stored"), kBuffer, nullptr), 0) << FCrypto.LastErrorMsg();
      const std::string stored = SealWithEvp(Key(0), Iv(0), Aad(0), plain);
      // EXPECT_TRUE on == keeps gtest from printing these large strings on failure.
      EXPECT_TRUE(ReadBytes(Path("stored")) == stored);
      ASSERT_EQ(FCrypto.Decrypt(input("theirs", stored), Path("back"), kBuffer, nullptr, false), 0)
          << FCrypto.LastErrorMsg();
      EXPECT_TRUE(ReadBytes(Path("back")) == plain);
      ASSERT_EQ(FCrypto.Recrypt(input("old", stored), Path("new"), kBuffer, nullptr), 0) << FCrypto.LastErrorMsg();
      EXPECT_TRUE(ReadBytes(Path("new")) == SealWithEvp(Key(1), Iv(1), Aad(1), plain));
    }
  }
  // A flipped byte in the last block of an uncached input still fails the tag.
  std::string stored = SealWithEvp(Key(0), Iv(0), Aad(0), RandomBytes(3 * block + 5000, 10));
  // 100 bytes from the end lies in the last ciphertext bytes, ahead of the 16-byte tag.
  stored[stored.size() - 100] ^= 1;
  WriteBytes(Path("theirs"), stored);
  DropFromFileCache(Path("theirs"));
  EXPECT_EQ(FCrypto.Decrypt(Path("theirs"), Path("back2"), kBuffer, nullptr, false), ceTagVerify);
  EXPECT_EQ(FCrypto.LastError(), ceTagVerify);
  // A failed decrypt leaves no output file.
  EXPECT_FALSE(PathExists(Path("back2")));
}

// A stored file that does not open leaves no plain data anywhere, and an
// existing target keeps its content.
TEST_F(CryptoFileTest, BadStoredFilesLeaveNothingBehind) {
  const std::string good = SealWithEvp(Key(0), Iv(0), Aad(0), RandomBytes(50000, 4));
  auto flip = [&](std::size_t pos) {
    std::string s = good;
    s[pos] = static_cast<char>(s[pos] ^ 1);
    return s;
  };
  struct Case {
    const char* Name;
    std::string Stored;
    int LastError;
    std::string Message;
  };
  const std::string out = Path("target");
  // Header errors name no file, while decrypt errors name the target. A cut after 4 + 32768 + 16
  // bytes still does not verify. 19 bytes pass the header but are refused at initialisation, and 3
  // bytes are too short for the header.
  const Case cases[] = {
      {"header", flip(0), ceFileHeader, "Invalid file header"},
      {"ciphertext", flip(1000), ceTagVerify, "Tag verify failed (" + out + ")"},
      {"tag", flip(good.size() - 1), ceTagVerify, "Tag verify failed (" + out + ")"},
      {"truncated", good.substr(0, good.size() - 7), ceTagVerify, "Tag verify failed (" + out + ")"},
      {"last chunk missing", good.substr(0, 4 + 32768 + 16), ceTagVerify, "Tag verify failed (" + out + ")"},
      {"shorter than a tag", good.substr(0, 19), ceDecryptInit, "Decrypting initialization failed (" + out + ")"},
      {"header only", good.substr(0, 3), ceFileHeader, "Invalid file header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteBytes(Path("stored"), c.Stored);
    // The target is rewritten each round so the test can see that a failed run left it unchanged.
    WriteBytes(out, "previous content");
    EXPECT_EQ(FCrypto.Decrypt(Path("stored"), out, kBuffer, nullptr, false), c.LastError);
    EXPECT_EQ(FCrypto.LastError(), c.LastError);
    EXPECT_EQ(FCrypto.LastErrorMsg(), c.Message);
    EXPECT_EQ(ReadBytes(out), "previous content");
    EXPECT_EQ(Names(), (std::vector<std::string>{"stored", "target"}));
  }
  // With no target beforehand, a failed decrypt must not create one.
  std::filesystem::remove(out);
  WriteBytes(Path("stored"), flip(1000));
  EXPECT_EQ(FCrypto.Decrypt(Path("stored"), out, kBuffer, nullptr, false), ceTagVerify);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(CryptoFileTest, WrongKeyMaterialDoesNotVerify) {
  WriteBytes(Path("stored"), SealWithEvp(Key(0), Iv(0), Aad(0), RandomBytes(1000, 5)));
  struct Case {
    const char* Name;
    std::function<void(TOpenSSLGcmCrypto&)> Spoil;
  };
  // Clearing the AAD also breaks the tag, since set 0 was sealed with 40 bytes of it.
  const Case cases[] = {
      {"key", [](TOpenSSLGcmCrypto& c) { c.SetKey(ToHex(Key(1))); }},
      {"iv", [](TOpenSSLGcmCrypto& c) { c.SetIv(ToHex(Iv(1))); }},
      {"aad", [](TOpenSSLGcmCrypto& c) { c.SetAad(""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // ClearKeys empties both sets, so each case starts from set 0 alone.
    FCrypto.ClearKeys();
    SetKeys(FCrypto, 0);
    c.Spoil(FCrypto);
    EXPECT_EQ(FCrypto.Decrypt(Path("stored"), Path("out"), kBuffer, nullptr, false), ceTagVerify);
    EXPECT_EQ(FCrypto.Recrypt(Path("stored"), Path("out"), kBuffer, nullptr), ceKeyLength);  // no set 1 yet
    SetKeys(FCrypto, 1);
    // With set 1 present, Recrypt gets as far as the spoiled set 0, which fails to open the input.
    EXPECT_EQ(FCrypto.Recrypt(Path("stored"), Path("out"), kBuffer, nullptr), ceTagVerify);
    // No output or temporary file survives either refusal.
    EXPECT_EQ(Names(), std::vector<std::string>{"stored"});
  }
}

// Refused before anything is opened or created: the input need not exist.
TEST_F(CryptoFileTest, UnusableKeyMaterialIsRefusedFirst) {
  struct Case {
    const char* Name;
    std::function<void(TOpenSSLGcmCrypto&)> Set;
  };
  const std::string key = ToHex(Key(0));
  // A key must be exactly 64 hex digits, that is 32 bytes; an odd digit count, a non-hex digit, an
  // empty IV or non-hex AAD are all refused with ceKeyLength.
  const Case cases[] = {
      {"31-byte key", [&](TOpenSSLGcmCrypto& c) { c.SetKey(key.substr(0, 62)); }},
      {"33-byte key", [&](TOpenSSLGcmCrypto& c) { c.SetKey(key + "00"); }},
      {"no key", [](TOpenSSLGcmCrypto& c) { c.SetKey(""); }},
      {"key not hex", [&](TOpenSSLGcmCrypto& c) { c.SetKey("zz" + key.substr(2)); }},
      {"odd key digits", [&](TOpenSSLGcmCrypto& c) { c.SetKey(key + "0"); }},
      {"no iv", [](TOpenSSLGcmCrypto& c) { c.SetIv(""); }},
      {"iv not hex", [](TOpenSSLGcmCrypto& c) { c.SetIv("00112233445566778899aabg"); }},
      {"aad not hex", [](TOpenSSLGcmCrypto& c) { c.SetAad("abc"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Set 0 is reloaded before each spoil so one case's bad value does not carry into the next.
    SetKeys(FCrypto, 0);
    c.Set(FCrypto);
    EXPECT_EQ(FCrypto.Encrypt(Path("missing"), Path("out"), kBuffer, nullptr), ceKeyLength);
    EXPECT_EQ(FCrypto.LastErrorMsg(), "Invalid Key lenght");
    EXPECT_EQ(FCrypto.Decrypt(Path("missing"), Path("out"), kBuffer, nullptr, false), ceKeyLength);
    EXPECT_TRUE(FCrypto.ErrorMsg().empty());
    // Nothing was created in the folder.
    EXPECT_TRUE(Names().empty());
  }
}

// A cancel from the progress callback, in each operation and at several
// points, leaves the target as it was and no temporary file.
TEST_F(CryptoFileTest, BreakingKeepsThePreviousState) {
  const std::string plain = RandomBytes(300000, 6);
  WriteBytes(Path("plain"), plain);
  WriteBytes(Path("stored"), SealWithEvp(Key(0), Iv(0), Aad(0), plain));
  SetKeys(FCrypto, 1);
  struct Case {
    const char* Name;
    std::function<int(const TCryptoStatusEvent&)> Run;
    int Result;
  };
  // As return values, Encrypt gives ceEncryptInit and both decrypting operations give
  // ceDecryptInit; LastError tells the cancel apart as ceBroken.
  const Case cases[] = {
      {"encrypt", [&](const TCryptoStatusEvent& s) { return FCrypto.Encrypt(Path("plain"), Path("target"), kBuffer, s); },
       ceEncryptInit},
      {"decrypt",
       [&](const TCryptoStatusEvent& s) { return FCrypto.Decrypt(Path("stored"), Path("target"), kBuffer, s, false); },
       ceDecryptInit},
      {"recrypt", [&](const TCryptoStatusEvent& s) { return FCrypto.Recrypt(Path("stored"), Path("target"), kBuffer, s); },
       ceDecryptInit},
  };
  for (const Case& c : cases) {
    // At 0 the cancel comes with the first report, at 100 only with the last.
    for (int at : {0, 50, 100}) {
      SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(at));
      WriteBytes(Path("target"), "previous content");
      // The callback cancels through its reference parameter once the reported percentage reaches
      // at.
      EXPECT_EQ(c.Run([at](int perc, bool& broken) { broken = perc >= at; }), c.Result);
      EXPECT_EQ(FCrypto.LastError(), ceBroken);
      EXPECT_TRUE(FCrypto.CopyingHasBeenInterrupted());
      EXPECT_EQ(FCrypto.LastErrorMsg(), "Broken by user");
      EXPECT_EQ(ReadBytes(Path("target")), "previous content");
      EXPECT_EQ(Names(), (std::vector<std::string>{"plain", "stored", "target"}));
    }
  }
  // The next operation starts afresh.
  ASSERT_EQ(FCrypto.Decrypt(Path("stored"), Path("target"), kBuffer, nullptr, false), 0);
  EXPECT_FALSE(FCrypto.CopyingHasBeenInterrupted());
  EXPECT_EQ(ReadBytes(Path("target")), plain);
}

TEST_F(CryptoFileTest, ProgressRunsFromZeroToHundred) {
  WriteBytes(Path("plain"), RandomBytes(1000000, 7));
  std::vector<int> seen;
  const TCryptoStatusEvent status = [&](int perc, bool&) { seen.push_back(perc); };
  ASSERT_EQ(FCrypto.Encrypt(Path("plain"), Path("stored"), kBuffer, status), 0);
  // At least a start, a middle and an end report.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  seen.clear();
  ASSERT_EQ(FCrypto.Decrypt(Path("stored"), Path("back"), kBuffer, status, false), 0);
  // Decrypt is checked only for range and the final 100, not for a first 0 or for order.
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int p) { return p >= 0 && p <= 100; }));
}

TEST_F(CryptoFileTest, FileErrorsNameTheFileAndTheSystemReason) {
  WriteBytes(Path("plain"), "abc");
  // A missing input returns ceEncryptInit while LastError holds ceOpenError; the message puts the
  // system text after a blank line.
  EXPECT_EQ(FCrypto.Encrypt(Path("missing"), Path("out"), kBuffer, nullptr), ceEncryptInit);
  EXPECT_EQ(FCrypto.LastError(), ceOpenError);
  EXPECT_EQ(FCrypto.LastErrorMsg(), "Open file error (" + Path("missing") + ")\r\n\r\nNo such file or directory");

  const std::string out = Path("no-folder/out");
  // The create error message puts the path in front of the system reason.
  EXPECT_EQ(FCrypto.Decrypt(Path("plain"), out, kBuffer, nullptr, false), ceDecryptInit);
  EXPECT_EQ(FCrypto.LastError(), ceCreateError);
  EXPECT_EQ(FCrypto.LastErrorMsg(), "Create file error (" + out + ")\r\n\r\n" + out + ": No such file or directory");

  // With the error number included, known codes get a "#code: " prefix, unknown codes show only
  // "#code", and ceBroken keeps its plain text.
  FCrypto.SetIncludedErrNo(true);
  EXPECT_EQ(FCrypto.ErrorText(ceFileHeader), "#5016: Invalid file header");
  EXPECT_EQ(FCrypto.ErrorText(4242), "#4242");
  EXPECT_EQ(FCrypto.ErrorText(ceBroken), "Broken by user");
  FCrypto.SetIncludedErrNo(false);
  EXPECT_EQ(FCrypto.ErrorText(4242), "#4242");
  // ErrorText takes its file names from the last operation, here the Decrypt above: its output for
  // decrypt errors and its input for encrypt errors.
  EXPECT_EQ(FCrypto.ErrorText(ceDecryptUpdate), "Decrypt update failed (" + out + ")");
  EXPECT_EQ(FCrypto.ErrorText(ceEncryptUpdate), "Encrypt udate failed (" + Path("plain") + ")");
}

// A full disk while the output is written: 101 with the system's reason, and
// nothing left. The file-size limit stands in for the disk, in a child process.
TEST_F(CryptoFileTest, AFullDiskLeavesNoPartialFile) {
  WriteBytes(Path("plain"), RandomBytes(200000, 8));
  test::RunInChildProcesses(1, [&](int) {
    // SIGXFSZ is ignored so that exceeding the limit makes write fail with EFBIG instead of
    // killing the child.
    signal(SIGXFSZ, SIG_IGN);
    // 100,000 bytes lets the output start but not reach the 200,020-byte container.
    const rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const int result = FCrypto.Encrypt(Path("plain"), Path("stored"), kBuffer, nullptr);
    const std::string expected = "Write error/disk full (" + Path("stored") + ")\r\n\r\n" + Path("stored") + ": " +
                                 SystemErrorText(EFBIG);
    // Any mismatch exits the child with status 1 to report failure to the parent.
    if (result != ceEncryptInit || FCrypto.LastError() != ceWriteError || FCrypto.LastErrorMsg() != expected ||
        Names() != std::vector<std::string>{"plain"})
      _exit(1);
  });
}

TEST_F(CryptoFileTest, PlainOutputModes) {
  WriteBytes(Path("stored"), SealWithEvp(Key(0), Iv(0), Aad(0), "secret"));
  // With true as the last argument the output is owner-only 0600; with false it gets
  // DefaultFileMode.
  for (bool encrypted : {true, false}) {
    ASSERT_EQ(FCrypto.Decrypt(Path("stored"), Path("out"), kBuffer, nullptr, encrypted), 0);
    struct stat st {};
    // lstat, so the mode read is that of the file itself.
    ASSERT_EQ(lstat(Path("out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, encrypted ? 0600u : DefaultFileMode()) << encrypted;
  }
}

TEST(KofOpenSslCrypto, StreamFailuresBecomeCodes) {
  TOpenSSLGcmCrypto crypto;
  // 64 'A' digits make a valid 32-byte key; no AAD is set.
  crypto.SetKey(std::string(64, 'A'));
  crypto.SetIv("00112233445566778899AABB");
  TMemoryStream in(RandomBytes(100000, 9)), out;
  // Writes fail part way through the 100,020-byte container.
  out.FFailWritesAfter = 40000;
  EXPECT_EQ(crypto.Encrypt(in, out, nullptr), ceEncryptInit);
  EXPECT_EQ(crypto.LastError(), ceWriteError);
  // A stream has no path, so the parentheses stay empty; the reason comes from the exception's
  // errno and label.
  EXPECT_EQ(crypto.LastErrorMsg(), "Write error/disk full ()\r\n\r\nmemory: " + SystemErrorText(ENOSPC));

  TMemoryStream thrower(RandomBytes(10, 9)), sink;
  // An exception thrown by the callback becomes ceIOError instead of leaving Encrypt.
  const TCryptoStatusEvent fails = [](int, bool&) { throw std::runtime_error("callback failed"); };
  EXPECT_EQ(crypto.Encrypt(thrower, sink, fails), ceEncryptInit);
  EXPECT_EQ(crypto.LastError(), ceIOError);
}

TEST(KofOpenSslCrypto, KeyMaterialProperties) {
  TOpenSSLGcmCrypto crypto;
  // Hex is stored upper-cased, while KeyBytes and KeyStr hold the decoded bytes.
  crypto.SetKey("00ff10Ab" + std::string(56, '0'));
  EXPECT_EQ(crypto.Key().View(), "00FF10AB" + std::string(56, '0'));
  ASSERT_EQ(crypto.KeyBytes().size(), 32u);
  EXPECT_EQ(crypto.KeyBytes()[1], 0xFF);
  EXPECT_EQ(crypto.KeyStr().View().substr(0, 4), std::string("\x00\xFF\x10\xAB", 4));
  const std::uint8_t iv[] = {1, 2, 3};
  // Setting bytes stores their hex; a 3-byte IV is accepted by the setter.
  crypto.SetIvBytes(iv);
  EXPECT_EQ(crypto.Iv().View(), "010203");
  EXPECT_EQ(crypto.IvStr().View(), "\x01\x02\x03");
  crypto.SetAad2("A0b1");
  EXPECT_EQ(crypto.Aad2().View(), "A0B1");
  EXPECT_TRUE(crypto.Key2().Empty());
  // A value that is not hex is not stored, so Iv2 stays empty.
  crypto.SetIv2("xyz1");
  EXPECT_TRUE(crypto.Iv2().Empty());
  // ClearKeys empties both sets.
  crypto.ClearKeys();
  EXPECT_TRUE(crypto.Key().Empty());
  EXPECT_TRUE(crypto.Aad2().Empty());
}

// The buffered stream against a plain string doing the same reads, writes,
// seeks and truncations, with a buffer small enough to cross it often.
TEST(TBufferedFileStreamEx, BehavesLikeThePlainFile) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kof-stream-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern becomes the created folder.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string path = pattern + "/file";
  std::mt19937 engine(10);
  std::string model;
  std::int64_t pos = 0;
  {
    TBufferedFileStreamEx stream(nullptr, path, 0xFF00, 64, 16, 100, nullptr, 0);
    EXPECT_TRUE(stream.Writer());
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE(step);
      // Operations: 0 to 3 write, 4 and 5 read, 6 to 8 seek (8 from the end), 9 truncate; lengths
      // run from 0 to 149.
      const int op = static_cast<int>(engine() % 10);
      const std::size_t n = engine() % 150;
      if (op < 4) {
        const std::string data = RandomBytes(n, static_cast<unsigned>(step));
        stream.Write(data.data(), data.size());
        // The model grows only for a nonempty write, so a zero-length write past the end leaves
        // the size alone, as the stream must.
        if (n > 0 && model.size() < pos + n) model.resize(pos + n, '\0');
        model.replace(static_cast<std::size_t>(pos), n, data);
        pos += static_cast<std::int64_t>(n);
      } else if (op < 6) {
        std::string got(n, '\0');
        got.resize(stream.Read(got.data(), n));
        const std::string want = pos < static_cast<std::int64_t>(model.size()) ? model.substr(pos, n) : "";
        ASSERT_EQ(got, want);
        pos += static_cast<std::int64_t>(got.size());
      } else if (op < 9) {
        // Seeks may land up to 19 bytes past the end, so later writes leave holes.
        pos = static_cast<std::int64_t>(engine() % (model.size() + 20));
        if (op == 8) {
          ASSERT_EQ(stream.Seek(pos - static_cast<std::int64_t>(model.size()), SEEK_END), pos);
        } else {
          ASSERT_EQ(stream.Seek(pos, SEEK_SET), pos);
        }
      } else {
        // Truncation keeps the position, which may now lie past the end.
        const std::size_t size = engine() % (model.size() + 1);
        stream.SetSize(static_cast<std::int64_t>(size));
        model.resize(size);
      }
      // A write past the end leaves a hole of zeros, as in the model.
      ASSERT_EQ(stream.Size(), static_cast<std::int64_t>(model.size()));
    }
  }
  // The stream is destroyed at the end of the block above, after which the file must equal the
  // model.
  EXPECT_EQ(ReadBytes(path), model);
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace kof
