#pragma once
// What the fuzz targets share: a configuration home that keeps the engine
// inside the process, and the reset of the engine's process-wide state that
// makes every input run as in a fresh process.
//
// The home is a temporary directory made on first use and named by
// KIVORA_HOME. Its kvrsvr.ini has no data sources, no File IO entries, no
// mail spool and kivRun switched off; the log is off and its file lies in the
// home too. An administrator password that no input can know keeps the
// configuration functions from rewriting the file.
#include <cstdlib>
#include <random>
#include <string>

#include "engine/core/config.h"
#include "engine/core/engine.h"
#include "engine/expr/functions.h"
#include "engine/platform/profile.h"
#include "tests/support/temp_dir.h"

namespace kivora::fuzz {

inline std::string unguessable_password() {
    std::random_device random;
    return "fz" + std::to_string(random()) + std::to_string(random()) + std::to_string(random());
}

inline std::string contained_config(const std::string& home) {
    return "[Admin]\nSocketTimeout=1\nAdminIniPasswordRequired=1\nAdminPassword=" + unguessable_password() +
           "\n[KivRun]\nKivRunEnabled=0\n[Log]\nLogLevel=0\nLogFilePath=" + home + "\n";
}

// The home of this process. `extra_ini` gives further sections of kvrsvr.ini
// from the home's path; it counts on the first call only, which also writes
// the file and sets KIVORA_HOME.
inline const test::TempDir& fuzz_home(std::string (*extra_ini)(const std::string& home) = nullptr) {
    static const test::TempDir home;
    static const bool written = [&] {
        const std::string extra = extra_ini ? extra_ini(home.str()) : std::string();
        home.write("kvrsvr.ini", contained_config(home.str()) + extra);
        setenv("KIVORA_HOME", home.str().c_str(), 1);
        return true;
    }();
    (void)written;
    return home;
}

// The configuration is loaded once per process and a run may change it (an
// upload moves the "\temp" entry); profile files are parsed once and kept;
// the Rnd generator starts once. Each input gets all of them afresh.
inline void reset_engine_process_state() {
    platform::profile_cache_clear();
    reset_config_loaded_flag();
    load_config(true);
    rnd_state() = RndState{};
}

// What an untrusted template may do, narrowed further than the configuration
// already does: no writing files, no database, no programs, no mail.
inline void deny_outside_effects(Engine& engine) {
    engine.permit_file_write = false;
    engine.permit_database = false;
    engine.permit_run = false;
    engine.permit_mail = false;
}

// A request with something in it: two URL variables, a form variable and a
// cookie, for the functions and lookups that read them.
inline void fill_sample_request(CgiRequest& request) {
    request.submitted = {{"id", "42"}, {"name", "a,b"}, {"comment", "x \"y\" <z>"}};
    request.url_count = 2;
    request.cookies = {{"session", "abc123"}};
}

}  // namespace kivora::fuzz
