#include "DialogCaption.h"

namespace {

// Written at start and by the skin's load, read when a dialog builds its caption: the interface thread only.
SkinCaptionFont g_defaultCaptionFont;

}  // namespace

void SetDefaultFont(const char* face, int points, bool bold, bool italic) {
    lstrcpynA(g_defaultCaptionFont.face, face ? face : "", sizeof(g_defaultCaptionFont.face));
    g_defaultCaptionFont.points = points;
    g_defaultCaptionFont.bold = bold;
    g_defaultCaptionFont.italic = italic;
}

const SkinCaptionFont& GetDefaultCaptionFont() {
    return g_defaultCaptionFont;
}
