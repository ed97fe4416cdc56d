// Empty message table until the message catalogue lands: the catalogue
// provides the real PackerTbl and removes this file.
#include "protocol.h"

extern "C" {
const srv_message_descriptor *const PackerTbl[] = {nullptr};
}
