// tapline's settings that reach it from a launcher alone: one the editor's environment holds
// is replaced, so that a session is started as its launcher says.
#pragma once

#include "protocol/pace_setting.h"
#include "protocol/switch_settings.h"
#include "protocol/terminal_size.h"

constexpr const char *LAUNCHER_SETTING_NAMES[] = {
    PACE_VARIABLE,          TERMINAL_VARIABLE,        KEEP_CR_VARIABLE,
    FULL_STATUS_VARIABLE,   SEPARATE_ERRORS_VARIABLE, JOB_EVENTS_VARIABLE,
    END_LEFTOVERS_VARIABLE, CONTROL_VARIABLE,         OPEN_TERMINAL_VARIABLE};
