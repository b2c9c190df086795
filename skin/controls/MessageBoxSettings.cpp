/*
 * Keeps one process-wide record of how skinned message boxes look: images, fonts, colours, button
 * texts and metrics. The setters write straight into it, most of them under one recursive lock,
 * and the getter hands out a reference to the same record. A reader therefore sees later changes,
 * and has to hold MessageBoxLock itself for a consistent view. Images are kept as the pointers
 * given and never freed here, so they must outlive their use, while texts are copied.
 */
#include "MessageBoxSettings.h"

#include "DialogCaption.h"

namespace {

// Built on the first call, so it is ready even for code that runs during static initialisation.
MessageBoxSettings& Settings() {
    static MessageBoxSettings settings;
    return settings;
}

// Copies at most `length` characters and terminates: longer texts are cut, never overrun.
void CopyText(char (&buffer)[kMessageBoxTextSize], const char* text, int length = kMessageBoxTextSize - 1) {
    // lstrcpynA counts the terminator, hence the extra one: length 3 turns "Tahoma" into "Tah". A
    // null text gives an empty string, so callers that mean to keep the old text test for null
    // first.
    lstrcpynA(buffer, text ? text : "", length + 1);
}

}  // namespace

// Being recursive, it lets a thread that already holds it call the setters without blocking
// itself.
std::recursive_mutex& MessageBoxLock() {
    static std::recursive_mutex lock;
    return lock;
}

const MessageBoxSettings& GetMessageBoxSettings() {
    return Settings();
}

// Besides filling the record, this passes the stored caption face on to the dialogs' default font,
// so a null face hands on the one kept. That font has no lock of its own and belongs to the
// interface thread, so call this there.
void SetMessageBoxAppearance(CImageList* bounds, CImageList* closeButton, CImageList* header,
                             CImageList* icons, CBitmap* background, CBitmap* systemIcon, int roundLeftTop,
                             int roundRightTop, int roundRightBottom, int roundLeftBottom,
                             const char* captionFace, int captionPoints, bool captionBold, bool captionItalic,
                             const char* textFace, int textPoints, bool textBold, bool textItalic,
                             COLORREF captionColor, COLORREF textColor) {
    std::lock_guard<std::recursive_mutex> hold(MessageBoxLock());
    MessageBoxSettings& s = Settings();
    s.boundsImages = bounds;
    s.closeButtonImages = closeButton;
    s.headerImages = header;
    s.iconImages = icons;
    s.background = background;
    s.systemIcon = systemIcon;
    // The corners run clockwise from the top left.
    s.rounds[0] = roundLeftTop;
    s.rounds[1] = roundRightTop;
    s.rounds[2] = roundRightBottom;
    s.rounds[3] = roundLeftBottom;
    // A null face keeps the current one, as a null button text does.
    if (captionFace)
        CopyText(s.captionFace, captionFace, kMessageBoxFaceLength);
    s.captionPoints = captionPoints;
    s.captionBold = captionBold;
    s.captionItalic = captionItalic;
    if (textFace)
        CopyText(s.textFace, textFace, kMessageBoxFaceLength);
    s.textPoints = textPoints;
    s.textBold = textBold;
    s.textItalic = textItalic;
    s.captionColor = captionColor;
    s.textColor = textColor;
    // Every skinned dialog's default caption font follows the message box's.
    SetDefaultFont(s.captionFace, captionPoints, captionBold, captionItalic);
}

void SetMessageBoxButtonImages(CImageList* ok, CImageList* cancel, CImageList* yes, CImageList* no,
                               CImageList* retry, CImageList* abort, CImageList* ignore, CImageList* tryAgain,
                               CImageList* continueImages) {
    std::lock_guard<std::recursive_mutex> hold(MessageBoxLock());
    // The position in this array is the button's index, 0 for ok up to 8 for continue, and the
    // text setters use the same order. A null here replaces the stored image, whereas a null text
    // keeps the old one.
    CImageList* images[] = {ok, cancel, yes, no, retry, abort, ignore, tryAgain, continueImages};
    std::copy(std::begin(images), std::end(images), Settings().buttonImages);
}

void SetMessageBoxTemplate(CImageList* images, int captionOffset) {
    std::lock_guard<std::recursive_mutex> hold(MessageBoxLock());
    Settings().templateImages = images;
    Settings().templateCaptionOffset = captionOffset;
    // No function here switches template mode off again, and null images do not either.
    Settings().templateMode = true;
}

void SetMessageBoxButtonTexts(UINT ok, UINT cancel, UINT yes, UINT no, UINT retry, UINT abort, UINT ignore,
                              UINT tryAgain, UINT continueText) {
    std::lock_guard<std::recursive_mutex> hold(MessageBoxLock());
    const UINT ids[] = {ok, cancel, yes, no, retry, abort, ignore, tryAgain, continueText};
    for (int i = 0; i < kMessageBoxButtonKinds; ++i) {
        CStringA text;
        // An id of 0, or one whose string does not load, keeps the earlier text, so passing only
        // ok changes entry 0 alone.
        if (ids[i] && text.LoadString(ids[i]))
            CopyText(Settings().buttonTexts[i], text.GetString());
    }
}

void SetMessageBoxButtonCaptions(const char* ok, const char* cancel, const char* yes, const char* no,
                                 const char* retry, const char* abort, const char* ignore,
                                 const char* tryAgain, const char* continueText) {
    std::lock_guard<std::recursive_mutex> hold(MessageBoxLock());
    const char* texts[] = {ok, cancel, yes, no, retry, abort, ignore, tryAgain, continueText};
    for (int i = 0; i < kMessageBoxButtonKinds; ++i) {
        // Null keeps the current caption, while an empty string replaces it with a blank one.
        if (texts[i])
            CopyText(Settings().buttonTexts[i], texts[i]);
    }
}

// All nine values are replaced as given, without range checks; a 0 is stored as 0 and does not
// mean keep.
void SetMessageBoxMetrics(int maxWidth, int iconSpace, int textButtonSpace, int buttonsSpace, int headerDown,
                          int defBorder, int defClientBorder, int addBorderWidth, int buttonsDistance) {
    std::lock_guard<std::recursive_mutex> hold(MessageBoxLock());
    MessageBoxSettings& s = Settings();
    s.maxWidth = maxWidth;
    s.iconSpace = iconSpace;
    s.textButtonSpace = textButtonSpace;
    s.buttonsSpace = buttonsSpace;
    s.headerDown = headerDown;
    s.defBorder = defBorder;
    s.defClientBorder = defClientBorder;
    s.addBorderWidth = addBorderWidth;
    s.buttonsDistance = buttonsDistance;
}

void SetMessageBoxInactiveHeader(CImageList* header, CImageList* bounds, COLORREF captionColor) {
    std::lock_guard<std::recursive_mutex> hold(MessageBoxLock());
    Settings().inactiveHeaderImages = header;
    Settings().inactiveBoundsImages = bounds;
    Settings().inactiveCaptionColor = captionColor;
}

void SetMessageBoxIconPos(int captionOffset, const int* closeButtonPos) {
    Settings().captionOffset = captionOffset;
    // A null position keeps the close button where it was; otherwise the pointer must lead to two
    // ints. The caption offset is replaced either way.
    if (closeButtonPos) {
        Settings().closeButtonPos[0] = closeButtonPos[0];
        Settings().closeButtonPos[1] = closeButtonPos[1];
    }
}
