#include "engine/mail/spool.h"

namespace kivora {

void flush_mail_spool() {}

}  // namespace kivora
