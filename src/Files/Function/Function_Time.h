// The time-source builtins (time_source_*, call_later, call_cancel).
#pragma once

void RegisterTimeFunctions();
