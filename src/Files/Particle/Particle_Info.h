// The info structs of particle_get_info and part_system_get_info.
#pragma once
#include <cstdint>
#include "Files/Code/Code_Value.h"

// A new struct into the result for a system instance (instance true) or a system asset; false, and
// nothing made, when it does not exist.
bool ParticleInfo_Build(RValue* result, int32_t index, bool instance);
