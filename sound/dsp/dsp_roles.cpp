// Placeholder until the master filters and pitch shifter land.
#include "sound/dsp/dsp_roles.h"

void klaInstallDspRoles(int32_t) {}
void klaRunMasterFilters(void*, int32_t) {}
