// Start-up of a run: the qualifiers of the parsed command text turned into
// the run's configuration.
#ifndef KOLDAR_DRIVER_STARTUP_H_
#define KOLDAR_DRIVER_STARTUP_H_

#include "driver/run_settings.h"
#include "qualifier/convert.h"
#include "qualifier/qualifier.h"

namespace koldar {

// The CONF keywords with their ConfirmKind bits; ALL is every bit.
extern const Keyword CONF_KEYWORDS[6];

// The banner (unless /NOQUIET), then SORT, SINCE, BEFORE, MKDIR, CONF and
// the switches. 1, or 0 when a value was rejected (its message is out) and
// the run must end with exit code 1.
int collect_qualifiers(RunConfig* config);
// 1, or 0 after its message.
int parse_conf(RunConfig* config);
// 1, or 0 after the NOPARAM message when no source was given.
int collect_paths(RunConfig* config);

// The program's qualifier table, parsed into in place.
QualifierDef* koldar_qualifier_table();

}  // namespace koldar

#endif  // KOLDAR_DRIVER_STARTUP_H_
