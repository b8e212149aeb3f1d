#pragma once
// The player layout document a new instrument carries until a file gives it
// its own: a 593 x 242 panel with the instrument and group names, a keyboard,
// six knobs, a panic button and two meters.

extern const char defaultLayoutXml[];
