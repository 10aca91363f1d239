#include <gtest/gtest.h>

#include "client/KofRESTsend.h"
#include "client/KofUri.h"
#include "model/KofClasses.h"

namespace kof {
namespace {

struct ParseCase {
  const char* Name;
  const char* Url;
  TUrlParts Expected;
};

TEST(ParseURL, SplitsEveryPart) {
  const ParseCase cases[] = {
      {"all parts", "https://joe:secret@vault.example:8443/kof/api?x=1&y=2",
       {"https", "joe", "secret", "vault.example", "8443", "/kof/api", "x=1&y=2", "/kof/api?x=1&y=2"}},
      {"at sign inside the path", "http://host/a@b", {"http", "", "", "host", "", "/a@b", "", "/a@b"}},
      {"user without password", "u@host", {"", "u", "", "host", "", "/", "", "/"}},
      {"bracketed IPv6 with port", "https://[::1]:9000/p", {"https", "", "", "::1", "9000", "/p", "", "/p"}},
      {"bracket not followed by colon", "[fe80::1]x/p", {"", "", "", "fe80::1", "", "/p", "", "/p"}},
      {"empty text", "", {"", "", "", "localhost", "", "/", "", "/"}},
      {"host only", "vault", {"", "", "", "vault", "", "/", "", "/"}},
      {"host and port", "vault:8080", {"", "", "", "vault", "8080", "/", "", "/"}},
      {"query without path", "h/?q", {"", "", "", "h", "", "/", "q", "/?q"}},
      {"unclosed bracket", "[::1", {"", "", "", "::1", "", "/", "", "/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TUrlParts p = ParseURL(c.Url);
    EXPECT_EQ(p.Protocol, c.Expected.Protocol);
    EXPECT_EQ(p.User, c.Expected.User);
    EXPECT_EQ(p.Pass, c.Expected.Pass);
    EXPECT_EQ(p.Host, c.Expected.Host);
    EXPECT_EQ(p.Port, c.Expected.Port);
    EXPECT_EQ(p.Path, c.Expected.Path);
    EXPECT_EQ(p.Param, c.Expected.Param);
    EXPECT_EQ(p.PathWithQuery, c.Expected.PathWithQuery);
  }
}

TEST(PrepareURL, NormalisesWhatTheUserTyped) {
  struct Case {
    const char* Input;
    bool AddPort;
    const char* Expected;
  };
  const Case cases[] = {
      {"", false, ""},
      {"vault.example", false, "https://vault.example/"},
      {"vault.example:8443", false, "https://vault.example:8443/"},  // a port is no reason for plain http
      {"127.0.0.1:8443/kof", false, "https://127.0.0.1:8443/kof/"},
      {"http://h/kof", false, "http://h/kof/"},
      {"https://u:p@h/kof/", false, "https://h/kof/"},  // credentials dropped
      {"https://h/x?a=1", false, "https://h/x?a=1/"},
      {"h", true, "https://h:443/"},
      {"https://[::1]:8443/", false, "https://[::1]:8443/"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrepareURL(c.Input, true, c.AddPort, true), c.Expected) << c.Input;
}

TEST(InvitationLink, GivesBaseURLAndCode) {
  const TUrlParts link = ParseURL("https://vault.example:9443/static/inituser.page?ABC123");
  EXPECT_EQ(BaseURLFromParts(link.Protocol, link.Host, link.Port, link.Path), "https://vault.example:9443/");
  EXPECT_EQ(InvitationCode(link.Param), "ABC123");

  const TUrlParts deep = ParseURL("https://h/kof/static/inituser.page?lang=cs&code=XY");
  EXPECT_EQ(BaseURLFromParts(deep.Protocol, deep.Host, deep.Port, deep.Path), "https://h/kof/");
  EXPECT_EQ(InvitationCode(deep.Param), "XY");
  EXPECT_EQ(BaseURLFromParts("", "h", "", "/"), "");

  EXPECT_TRUE(InvitationHostMatches("https://VAULT.example/", "https://vault.EXAMPLE/static/inituser.page?c"));
  EXPECT_FALSE(InvitationHostMatches("https://vault.example/", "https://evil.example/static/inituser.page?c"));
  EXPECT_TRUE(InvitationHostMatches("", "https://evil.example/"));
}

TEST(Endpoints, BuildRelativePaths) {
  struct Case {
    std::string Actual;
    const char* Expected;
  };
  const Case cases[] = {
      {api::Status(), "public/api/status"},
      {api::Messages(TKofLanguage::koflngGermany), "public/api/messages/de"},
      {api::UserConfigByCode("lang=cs&code=X"), "public/api?code=lang=cs&code=X"},
      {api::SecondFactorQR("otpauth://totp/A B?secret=K&x=(1)"),
       "public/api/qr?url=otpauth%3A%2F%2Ftotp%2FA%20B%3Fsecret%3DK%26x%3D%281%29"},
      {api::SafeBoxes(0, false), "safe/boxes"},
      {api::SafeBoxes(7, true), "safe/boxes/7/boxes?getRecordsCount=true"},
      {api::SafeBox(3), "safe/boxes/3?getExternalFilesPath=true"},
      {api::Records(3, true), "safe/boxes/3/records?fileInfo=true"},
      {api::AddRecord(3, true), "safe/boxes/3/records?forceCreateTags=true"},
      {api::DownloadFile(12), "safe/records/12/download/file"},
      {api::TagsByDomain(""), "safe/tags?domain=SYSTEM"},
      {api::Search("a b?c&d", "STANDARD"), "safe/search/a b?c&d?queryType=STANDARD"},
      {api::Search("x", ""), "safe/search/x"},
      {api::GeneratePassword(TGenerationType::gtAccessCode, ""), "public/api/user/generate-password?type=accessCode"},
      {api::GeneratePassword(TGenerationType::gtPassword, "C1"),
       "public/api/user/generate-password?code=C1&type=login"},
      {api::AgentPassword("cfg", "win", "st", "usr", "01/02/03"),
       "agent/getPassword?configName=cfg&platform=win&stationName=st&userName=usr&passwordDate=01/02/03"},
      {api::TicketPassword("T", "S", "P", "U"), "public/api/getPassword?ticket=T&station=S&platform=P&user=U"},
      {api::Stations("c"), "private/api/agentConfigs/c/stations"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Actual, c.Expected);
}

TEST(Endpoints, WatchPathsCoverEveryCombination) {
  struct Case {
    TWatchedType Kind;
    bool On;
    bool All;
    const char* Expected;
  };
  const Case cases[] = {
      {TWatchedType::wtChanges, true, false, "safe/watch/5/enableChanges"},
      {TWatchedType::wtChanges, true, true, "safe/watch/5/enableChangesAll"},
      {TWatchedType::wtChanges, false, false, "safe/watch/5/disableChanges"},
      {TWatchedType::wtChanges, false, true, "safe/watch/5/disableChangesAll"},
      {TWatchedType::wtAccesses, true, false, "safe/watch/5/enableAccesses"},
      {TWatchedType::wtAccesses, true, true, "safe/watch/5/enableAccessesAll"},
      {TWatchedType::wtAccesses, false, false, "safe/watch/5/disableAccesses"},
      {TWatchedType::wtAccesses, false, true, "safe/watch/5/disableAccessesAll"},
  };
  for (const auto& c : cases) EXPECT_EQ(api::Watch(5, c.Kind, c.On, c.All), c.Expected);
}

TEST(PasswordDate, IsTwoDigitsEachWithLiteralSlashes) {
  using namespace std::chrono;
  EXPECT_EQ(FormatPasswordDate(year_month_day{year{2007}, month{3}, day{9}}), "09/03/07");
  EXPECT_EQ(FormatPasswordDate(year_month_day{year{1999}, month{12}, day{31}}), "31/12/99");
}

TEST(RequestURL, EncodesOnlyBlanksControlsFragmentAndNonASCII) {
  struct Case {
    const char* Input;
    const char* Expected;
  };
  const Case cases[] = {
      {"https://h/safe/search/a b", "https://h/safe/search/a%20b"},
      {"https://h/x?a=1&b=%41", "https://h/x?a=1&b=%41"},
      {"https://h/\xC5\x99", "https://h/%C5%99"},
      {"https://h/a#b", "https://h/a%23b"},
      {"https://h/a\tb", "https://h/a%09b"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeRequestURL(c.Input), c.Expected) << c.Input;
}

}  // namespace
}  // namespace kof
