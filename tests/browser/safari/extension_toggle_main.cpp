// A browser using the extension's switch once, as a separate process.
#include "browser/safari/browser_extension.h"
#include "platform/runtime/run_loop.h"

namespace {

class NoCookies : public zl::BrowserCookies {
  public:
    std::vector<std::pair<std::string, std::string>> CookiesFor(const std::string&) override {
        return {};
    }
};

}  // namespace

int main() {
    zl::RunLoop loop;
    NoCookies cookies;
    zl::BrowserExtension extension(loop, cookies);
    extension.ToggleEnabledStatus();
    return 0;
}
