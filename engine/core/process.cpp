#include "engine/core/process.h"

#include <cstdio>

#include "engine/core/config.h"
#include "engine/core/driver.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/db/connections.h"
#include "engine/mail/spool.h"

namespace kivora {

void process_cleanup(bool close_connections) {
    if (close_connections) close_all_connections();
}

int run_process() {
    // The page goes out in large writes; the web server sees it when we exit.
    static char stdout_buffer[1 << 16];
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);

    reset_config_loaded_flag();
    load_config(true);
    {
        Engine engine;
        run_request(engine);
        // The client has its page before mail is sent.
        std::fflush(stdout);
        flush_mail_spool();
        process_cleanup(true);
    }
    std::fflush(stdout);
    flush_log();
    return 0;
}

}  // namespace kivora
