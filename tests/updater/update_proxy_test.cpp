// The proxy the update check is handed: the environment's variables with
// their bypass list first, then the desktop's resolver (a fake here: the
// tests never ask the real one).

#include "updater/update_proxy.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dovex::shell {
namespace {

// The scheme is HTTPS, which decides which environment variables apply, and the host has a parent
// domain for the suffix rules of the bypass list.
constexpr const char* kEndpoint = "https://updates.example.test/latest.json";

// Stands in for both places a proxy can come from. The lambdas that sources() returns point back
// at this object, so it must outlive them.
struct FakeSources {
  std::map<std::string, std::string> environment;
  std::optional<std::string> system;
  std::vector<std::string> system_asked;

  ProxySources sources() {
    return {
        [this](const char* name) -> std::optional<std::string> {
          auto found = environment.find(name);
          if (found == environment.end()) return std::nullopt;
          return found->second;
        },
        [this](const std::string& url) {
          // Recorded before answering, so a test can tell a desktop that had no proxy from one
          // that was not asked.
          system_asked.push_back(url);
          return system;
        },
    };
  }
};

TEST(NormalizeProxyEntry, PicksTheFirstEntryAndGivesItAScheme) {
  const struct {
    std::string list;
    std::string expected;
  } cases[] = {
      {"proxy.example:8080", "http://proxy.example:8080"},
      {"  a.example:1 ; b.example:2 ", "http://a.example:1"},
      {";b.example:2", "http://b.example:2"},
      {"socks5://s.example:1080", "socks5://s.example:1080"},
      {"https://h.example:443;http://x", "https://h.example:443"},
      {"https=h.example:443;http=p:80", "http://https=h.example:443"},
      {" ; ; ", "http://; ;"},
      {"a.example:1 b.example:2", "http://a.example:1 b.example:2"},
      {"\u3000p.example:3\u00a0", "http://p.example:3"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_proxy_entry(c.list), c.expected) << c.list;
}

// An entry matches the host itself or a parent domain at a dot, with or without its own leading
// dot: "example.test" covers "updates.example.test", but "ample.test" does not, though the
// characters match. Empty entries must match nothing, since an empty suffix fits every host.
TEST(BypassesProxy, HostsDomainSuffixesAndTheStar) {
  const struct {
    std::string no_proxy;
    std::string host;
    bool bypassed;
  } cases[] = {
      {"updates.example.test", "updates.example.test", true},
      {"example.test", "updates.example.test", true},
      {".example.test", "updates.example.test", true},
      {"EXAMPLE.test", "updates.example.test", true},
      {"localhost, example.test ", "updates.example.test", true},
      {"*", "updates.example.test", true},
      {"ample.test", "updates.example.test", false},
      {"other.test,localhost", "updates.example.test", false},
      {"", "updates.example.test", false},
      {",,", "updates.example.test", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bypasses_proxy(c.no_proxy, c.host), c.bypassed) << c.no_proxy << " / " << c.host;
  }
}

// The order is https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, then the desktop. A blank variable
// counts as unset and the next one is tried. The desktop's answer is normalized like a variable's,
// and a blank one means no proxy.
TEST(ResolveUpdateProxy, EnvironmentVariablesInTheirOrderThenTheDesktop) {
  const struct {
    std::map<std::string, std::string> environment;
    std::optional<std::string> system;
    std::optional<std::string> expected;
    bool desktop_asked;
  } cases[] = {
      {{{"https_proxy", "a:1"}, {"HTTPS_PROXY", "b:2"}, {"all_proxy", "c:3"}},
       "d:4",
       "http://a:1",
       false},
      {{{"HTTPS_PROXY", "b:2"}, {"all_proxy", "c:3"}}, "d:4", "http://b:2", false},
      {{{"all_proxy", "socks5://c:3"}, {"ALL_PROXY", "e:5"}}, "d:4", "socks5://c:3", false},
      {{{"ALL_PROXY", "e:5"}}, std::nullopt, "http://e:5", false},
      {{{"https_proxy", "  "}, {"HTTPS_PROXY", "b:2"}}, std::nullopt, "http://b:2", false},
      // An HTTP-only variable is not the update endpoint's.
      {{{"http_proxy", "h:8"}}, std::nullopt, std::nullopt, true},
      {{}, "http://d:4", "http://d:4", true},
      {{}, "d:4", "http://d:4", true},
      {{}, std::nullopt, std::nullopt, true},
      {{}, " ", std::nullopt, true},
  };
  for (const auto& c : cases) {
    FakeSources fake{c.environment, c.system};
    EXPECT_EQ(resolve_update_proxy(kEndpoint, fake.sources()), c.expected);
    // Where a variable decides, the desktop must not be asked at all, even though its answer would
    // go unused.
    EXPECT_EQ(!fake.system_asked.empty(), c.desktop_asked);
    if (!fake.system_asked.empty()) {
      EXPECT_EQ(fake.system_asked.front(), kEndpoint);
    }
  }
}

// The bypass list used to be dropped: an excluded endpoint went through the proxy.
TEST(ResolveUpdateProxy, AnEndpointTheBypassListExcludesGetsNoProxy) {
  // no_proxy hides NO_PROXY when both are set: with "other.test" in the first, the "*" in the
  // second has no effect and the proxy stays.
  const struct {
    std::map<std::string, std::string> environment;
    std::optional<std::string> expected;
  } cases[] = {
      {{{"https_proxy", "p:1"}, {"no_proxy", "example.test"}}, std::nullopt},
      {{{"https_proxy", "p:1"}, {"NO_PROXY", "*"}}, std::nullopt},
      {{{"https_proxy", "p:1"}, {"no_proxy", "updates.example.test"}}, std::nullopt},
      {{{"https_proxy", "p:1"}, {"no_proxy", "other.test"}, {"NO_PROXY", "*"}}, "http://p:1"},
      {{{"https_proxy", "p:1"}, {"no_proxy", "other.test"}}, "http://p:1"},
  };
  for (const auto& c : cases) {
    FakeSources fake{c.environment, "http://desktop:9"};
    EXPECT_EQ(resolve_update_proxy(kEndpoint, fake.sources()), c.expected);
    // A bypass is a final answer. Falling through to the desktop would bring back a proxy the user
    // had excluded, here desktop:9.
    EXPECT_TRUE(fake.system_asked.empty());
  }
}

TEST(ResolveUpdateProxy, ThePlaceholderHostIsNeverHandedToTheDesktopsResolver) {
  FakeSources fake{{}, "http://desktop:9"};
  EXPECT_EQ(resolve_update_proxy("https://updates.dovex.invalid/latest.json", fake.sources()),
            std::nullopt);
  EXPECT_TRUE(fake.system_asked.empty());
  // The reserved host keeps only the desktop out; a proxy from the environment still applies to
  // it.
  FakeSources environment{{{"HTTPS_PROXY", "p:1"}}, std::nullopt};
  EXPECT_EQ(
      resolve_update_proxy("https://updates.dovex.invalid/latest.json", environment.sources()),
      "http://p:1");
}

TEST(ResolveUpdateProxy, TheBypassListMatchesTheHostNotPortOrUser) {
  FakeSources fake{{{"https_proxy", "p:1"}, {"no_proxy", "example.test"}}, std::nullopt};
  // The host is what lies between the user's "@" and the port's colon. If either were left on,
  // "example.test" would not be the end of it and the proxy would be used.
  EXPECT_EQ(resolve_update_proxy("https://user@updates.example.test:8443/x", fake.sources()),
            std::nullopt);
  // The colons inside the brackets belong to the address, not to a port; it is not on the list, so
  // the proxy stays.
  EXPECT_EQ(resolve_update_proxy("https://[::1]:8443/x", fake.sources()), "http://p:1");
}

}  // namespace
}  // namespace dovex::shell
