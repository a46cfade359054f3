// The status codes shared by every layer above the host layer: qualifiers,
// the DOS file services, the walker, the driver. Most of them double as
// message numbers of the reporter (messages.h); codes below 0x1001 are plain
// results, never status codes.
#ifndef KOLDAR_BASE_STATUS_H_
#define KOLDAR_BASE_STATUS_H_

#include <cstdint>

namespace koldar {

enum StatusCode : std::uint16_t {
  STS_NORMAL = 0x1001,
  STS_PRESENT = 0x1002,
  STS_ABSENT = 0x1003,
  STS_COMMA = 0x1004,
  STS_DEFAULTED = 0x1005,
  STS_SYNTAX = 0x1006,
  STS_OVER = 0x1007,
  STS_INVDRIVE = 0x1008,
  STS_FNF = 0x1009,
  STS_CONCAT = 0x100A,
  STS_NEGATED = 0x100B,
  STS_AMBOPT = 0x100C,
  STS_INVOPT = 0x100D,
  STS_INVTIME = 0x100E,
  STS_NONEGAOPT = 0x100F,
  STS_NONEGVALUE = 0x1010,
  STS_INVVALUE = 0x1011,
  STS_NONEVALUE = 0x1012,
  STS_NOPARAM = 0x1013,
  STS_NOTDELETED = 0x1014,
  STS_DELETED = 0x1015,
  STS_INVFILE = 0x1016,
  STS_NOTENV = 0x1017,
  STS_NOTWILD = 0x1018,
  STS_NOTOPEND = 0x1019,
  STS_DIRDELETED = 0x101A,
  STS_INVDIRECTORY = 0x101B,
  STS_IGNORE = 0x101C,
  STS_ASSUMED = 0x101D,
  STS_NOT_COPY = 0x101E,
  STS_NOT_CRE_DIRECTORY = 0x101F,
};

}  // namespace koldar

#endif  // KOLDAR_BASE_STATUS_H_
