// The one process-wide look of the skinned message box: frame images, fonts, colours, button images or one
// button template, button texts and layout metrics. The skin's init section fills it, the interface
// overrides parts after the load; every setter but SetMessageBoxIconPos, and every box shown, runs under the
// message-box lock.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <mutex>

// Button order of the images and texts: OK, Cancel, Yes, No, Retry, Abort, Ignore, Try Again, Continue.
enum MessageBoxButtonKind {
    MBK_OK,
    MBK_CANCEL,
    MBK_YES,
    MBK_NO,
    MBK_RETRY,
    MBK_ABORT,
    MBK_IGNORE,
    MBK_TRY,
    MBK_CONTINUE
};
constexpr int kMessageBoxButtonKinds = 9;

// Texts live in 64-byte buffers; longer input is cut (faces to 31 characters, as a LOGFONT holds them).
constexpr int kMessageBoxTextSize = 64;
constexpr int kMessageBoxFaceLength = 31;

// Image entries are the caller's (the skin store's) and are never copied or freed here.
struct MessageBoxSettings {
    CImageList* boundsImages = nullptr;
    CImageList* closeButtonImages = nullptr;
    CImageList* headerImages = nullptr;
    CImageList* iconImages = nullptr;  // warning, question, information, error
    CBitmap* background = nullptr;
    CBitmap* systemIcon = nullptr;
    int rounds[4] = {0, 0, 0, 0};  // left-top, right-top, right-bottom, left-bottom
    char captionFace[kMessageBoxTextSize] = "Tahoma";
    int captionPoints = 8;
    bool captionBold = true;
    bool captionItalic = false;
    char textFace[kMessageBoxTextSize] = "Tahoma";
    int textPoints = 8;
    bool textBold = false;
    bool textItalic = false;
    COLORREF captionColor = 0;
    COLORREF textColor = 0;
    CImageList* buttonImages[kMessageBoxButtonKinds] = {};
    bool templateMode = false;  // once on, never off
    CImageList* templateImages = nullptr;
    int templateCaptionOffset = 0;
    char buttonTexts[kMessageBoxButtonKinds][kMessageBoxTextSize] = {};
    int maxWidth = 600;
    int iconSpace = 12;
    int textButtonSpace = 12;
    int buttonsSpace = 12;
    int headerDown = 0;
    int defBorder = 4;
    int defClientBorder = 4;
    int addBorderWidth = 0;
    int buttonsDistance = 0;
    CImageList* inactiveHeaderImages = nullptr;
    CImageList* inactiveBoundsImages = nullptr;
    COLORREF inactiveCaptionColor = 0;
    int captionOffset = 0;
    int closeButtonPos[2] = {0, 0};
};

// Recursive: a box shown from inside a running box's modal loop on the same thread takes it again.
std::recursive_mutex& MessageBoxLock();
// Read under MessageBoxLock.
const MessageBoxSettings& GetMessageBoxSettings();

void SetMessageBoxAppearance(CImageList* bounds, CImageList* closeButton, CImageList* header,
                             CImageList* icons, CBitmap* background, CBitmap* systemIcon, int roundLeftTop,
                             int roundRightTop, int roundRightBottom, int roundLeftBottom,
                             const char* captionFace, int captionPoints, bool captionBold, bool captionItalic,
                             const char* textFace, int textPoints, bool textBold, bool textItalic,
                             COLORREF captionColor, COLORREF textColor);
void SetMessageBoxButtonImages(CImageList* ok, CImageList* cancel, CImageList* yes, CImageList* no,
                               CImageList* retry, CImageList* abort, CImageList* ignore, CImageList* tryAgain,
                               CImageList* continueImages);
void SetMessageBoxTemplate(CImageList* images, int captionOffset);
// Each non-zero id's string from the string table (the skin first); 0, or an id the table lacks, keeps the
// current text.
void SetMessageBoxButtonTexts(UINT ok, UINT cancel, UINT yes, UINT no, UINT retry, UINT abort, UINT ignore,
                              UINT tryAgain, UINT continueText);
// Null keeps the current text.
void SetMessageBoxButtonCaptions(const char* ok, const char* cancel, const char* yes, const char* no,
                                 const char* retry, const char* abort, const char* ignore,
                                 const char* tryAgain, const char* continueText);
void SetMessageBoxMetrics(int maxWidth, int iconSpace, int textButtonSpace, int buttonsSpace, int headerDown,
                          int defBorder, int defClientBorder, int addBorderWidth, int buttonsDistance);
void SetMessageBoxInactiveHeader(CImageList* header, CImageList* bounds, COLORREF captionColor);
// Without the lock: called once at start, before any box is shown. A null position keeps the old one.
void SetMessageBoxIconPos(int captionOffset, const int* closeButtonPos);
