#pragma once
// An Engine for one request with File IO entries of the test's choosing and
// a message catalogue whose error sections read as "[(Error Code = 10510: x)|]",
// so that the code a refusal reported can be read off the page.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/config.h"
#include "engine/core/engine.h"
#include "engine/template/variables.h"
#include "tests/support/temp_dir.h"

namespace kivora::test {

class SysHarness {
public:
    SysHarness() {
        if (const char* home = std::getenv("KIVORA_HOME")) saved_home_ = home;
        setenv("KIVORA_HOME", home.str().c_str(), 1);
        home.write("kvr_msg.ini",
                   "[ErrorMsg]\n00000header=[\n00000c=(\n00000e=)\n00000t=|\n00000footer=]\n"
                   "10510c=x\n10520c=x\n10530c=x\n10650c=x\n10660c=x\n10260c=x\n");
        saved_entries_ = config().file_entries;
        engine.request.buffering = true;
    }
    ~SysHarness() {
        mutable_config().file_entries = saved_entries_;
        if (saved_home_.empty()) unsetenv("KIVORA_HOME");
        else setenv("KIVORA_HOME", saved_home_.c_str(), 1);
    }
    SysHarness(const SysHarness&) = delete;
    SysHarness& operator=(const SysHarness&) = delete;

    void set_entries(std::vector<FileAccessEntry> entries) { mutable_config().file_entries = std::move(entries); }

    std::string page() const {
        std::string text;
        for (const std::string& block : engine.request.output_blocks()) text += block;
        return text;
    }

    // The codes of the error sections written so far, joined by blanks.
    std::string reported_codes() const {
        static constexpr std::string_view kMarker = "Error Code = ";
        constexpr std::size_t kCodeDigits = 5;
        std::string codes;
        const std::string text = page();
        for (std::size_t at = text.find(kMarker); at != std::string::npos; at = text.find(kMarker, at + 1))
            codes += (codes.empty() ? "" : " ") + text.substr(at + kMarker.size(), kCodeDigits);
        return codes;
    }

    std::string var(const std::string& name) const {
        std::string value;
        if (!get_variable(engine, name, 0, value, 1024)) return "<undefined>";
        return value;
    }

    TempDir home;
    Engine engine;

private:
    std::string saved_home_;
    std::vector<FileAccessEntry> saved_entries_;
};

}  // namespace kivora::test
