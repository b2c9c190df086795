// The default caption font of every skinned dialog (the message box's caption font sets it too).
#pragma once

#include <windows.h>

struct SkinCaptionFont {
    char face[64] = "Tahoma";
    int points = 8;
    bool bold = true;
    bool italic = false;
};

// The face is cut to 63 characters.
void SetDefaultFont(const char* face, int points, bool bold, bool italic);
const SkinCaptionFont& GetDefaultCaptionFont();
