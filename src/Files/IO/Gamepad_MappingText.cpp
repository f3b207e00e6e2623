// The controller mappings built into the runner: the Linux section, written for the layouts the
// kernel's gamepad drivers report (xpad for the Xbox 360 pads, hid-sony and hid-playstation for the
// PlayStation pads: face buttons first, then shoulders, triggers as buttons, select, start, the
// guide button and the stick presses; triggers also as axes 2 and 5; the d-pad as hat 0). Players
// add their own lines through "gamecontrollerdb.txt" or SDL_GAMECONTROLLERCONFIG.
#include "Files/IO/Gamepad_Mapping.h"

#define KILN_PAD_XPAD                                                                                        \
    "a:b0,b:b1,x:b2,y:b3,back:b6,guide:b8,start:b7,leftstick:b9,rightstick:b10,leftshoulder:b4,"             \
    "rightshoulder:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,righty:a4," \
    "lefttrigger:a2,righttrigger:a5,platform:Linux,\n"
#define KILN_PAD_SONY                                                                                        \
    "a:b0,b:b1,x:b3,y:b2,back:b8,guide:b10,start:b9,leftstick:b11,rightstick:b12,leftshoulder:b4,"           \
    "rightshoulder:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1,rightx:a3,righty:a4," \
    "lefttrigger:a2,righttrigger:a5,platform:Linux,\n"

const char kGamepadMappingText[] = "# Linux\n"
                                   "030000005e0400008e02000010010000,Xbox 360 Controller," KILN_PAD_XPAD
                                   "030000005e0400008e02000014010000,Xbox 360 Controller," KILN_PAD_XPAD
                                   "030000004c050000c405000011810000,PS4 Controller," KILN_PAD_SONY
                                   "030000004c050000cc09000011810000,PS4 Controller," KILN_PAD_SONY
                                   "030000004c050000e60c000011810000,PS5 Controller," KILN_PAD_SONY;
