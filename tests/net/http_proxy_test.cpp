#include "net/http_proxy.hpp"

#include <gtest/gtest.h>

namespace tl {
namespace {

struct ProxyCase {
  std::string servers;
  std::string bypass;
  std::string scheme;
  std::optional<std::string> proxy;  // nullopt: direct
  std::string noProxy;
};

TEST(HttpProxyTest, MapsSystemSettingsToCurl) {
  const ProxyCase cases[] = {
      {"proxy.corp:8080", "", "https", "http://proxy.corp:8080", ""},
      {"proxy.corp:8080", "", "http", "http://proxy.corp:8080", ""},
      // Per scheme: each scheme its own, a missing one goes direct.
      {"http=a:80;https=b:443", "", "https", "http://b:443", ""},
      {"http=a:80;https=b:443", "", "http", "http://a:80", ""},
      {"http=a:80", "", "https", std::nullopt, ""},
      {"HTTPS=b:443 ftp=c:21", "", "https", "http://b:443", ""},
      // A scheme given for the proxy itself is kept.
      {"https=https://b:443", "", "https", "https://b:443", ""},
      {"", "", "https", std::nullopt, ""},
      {" ; ", "", "https", std::nullopt, ""},
      // Bypass: leading "*." becomes a domain suffix; what curl cannot express is left out.
      {"p:1", "*.example.com;localhost <local> 10.*;127.0.0.1", "https", "http://p:1",
       ".example.com,localhost,127.0.0.1"},
      {"p:1", "*", "http", "http://p:1", "*"},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.servers + " | " + c.bypass + " | " + c.scheme);
    auto got = ProxyForScheme({c.servers, c.bypass}, c.scheme);
    ASSERT_EQ(got.has_value(), c.proxy.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Proxy, *c.proxy);
    EXPECT_EQ(got->NoProxy, c.noProxy);
  }
}

}  // namespace
}  // namespace tl
